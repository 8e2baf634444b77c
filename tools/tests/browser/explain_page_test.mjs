// The explanation on the page of `ptsim-inspect html`, and its --candidate
// side, in headless Chromium: at lines of a fixture that meets every rule,
// #va's attributes are the va's indices, the outlined cells are the entries
// the request looked at and where it stopped, #explain names the rule, tabs
// and trailing blanks show as marks; with a candidate whose outputs differ
// from ptsim's in one place, that place is marked on the right output and
// line, the page opens there and "first difference" goes there.
//   node --experimental-websocket explain_page_test.mjs INSPECT PTSIM REQUEST_FILE CASES WORK_DIR CHROMIUM
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { Browser } from "./browser.mjs";

const [inspect, ptsim, requestFile, casesFile, workDir, chromium] = process.argv.slice(2);
fs.rmSync(workDir, { recursive: true, force: true });
fs.mkdirSync(workDir, { recursive: true });

let failures = 0;
function check(ok, what) {
  if (!ok) {
    failures += 1;
    console.log(`FAIL: ${what}`);
  }
}
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

function page(name, extra) {
  const file = path.join(workDir, name);
  execFileSync(inspect, ["html", ...extra, "--output", file, requestFile],
               { stdio: ["ignore", "ignore", "pipe"] });
  return pathToFileURL(file).href;
}

// What the page shows now.
const SHOWN = `(() => {
  const va = document.getElementById("va");
  const slots = (cls) => Array.from(document.querySelectorAll("#picture rect." + cls))
    .map((e) => [Number(e.dataset.pid), Number(e.dataset.level), Number(e.dataset.index)]);
  const marks = Array.from(document.querySelectorAll("mark.first-diff"))
    .map((m) => [m.closest("pre").id, m.dataset.output, Number(m.dataset.line), m.textContent]);
  return {
    line: Number(document.getElementById("request").dataset.line),
    va: va.hidden ? null : [va.getAttribute("data-va-i1"), va.getAttribute("data-va-i2"),
                            va.getAttribute("data-va-offset")].map(Number),
    vaAttrs: ["data-va-i1", "data-va-i2", "data-va-offset"].filter((a) => va.hasAttribute(a)),
    explain: document.getElementById("explain").textContent,
    look: slots("look"), stop: slots("stop"),
    marksText: Array.from(document.querySelectorAll("#req-text .ws")).map((e) => [e.textContent, e.title]),
    reqText: document.getElementById("req-text").textContent,
    comments: document.getElementById("req-comments").textContent,
    tags: Array.from(document.querySelectorAll("#req-tags .tag")).map((e) => e.textContent),
    labels: document.getElementById("result-labels").textContent.split("\\n"),
    result: document.getElementById("result").textContent,
    trace: document.getElementById("trace").textContent,
    legend: Array.from(document.querySelectorAll("#legend [data-kind]")).map((e) => [e.dataset.kind, e.textContent]),
    marks,
    summary: document.getElementById("cand-summary").textContent,
    jump: !document.getElementById("first-diff").hidden,
  };
})()`;

const b = await Browser.start(chromium, workDir);
try {
  const url = page("explain.html", []);
  async function at(line) {
    await b.open(`${url}#line=${line}`);
    return b.evaluate(SHOWN);
  }
  const sort = (xs) => [...xs].map((x) => x.join(",")).sort();

  // Each rule, named in words (the same table as explain_cli.py).
  const cases = JSON.parse(fs.readFileSync(casesFile, "utf8")).cases;
  for (const c of cases) {
    const s = await at(c.line);
    check(s.line === c.line, `line ${c.line}: the page shows line ${s.line}`);
    check(s.explain.includes(c.phrase), `line ${c.line} (${c.rule}): #explain lacks "${c.phrase}": ${s.explain}`);
  }

  // The va split: i1 = va bits 21-38, i2 = va bits 12-38 (flat), offset = bits 0-11.
  const vas = [
    [3, [0, 3, 0]],        // va 0x3000
    [13, [2, 1024, 0]],    // va 0x400000
    [37, [0, 3, 16]],      // va 0x3010
    [45, [1, 512, 4088]],  // va 0x200ff8
    [48, [4, 2048, 0]],    // va 0x800000, outside the model
    [54, [0, 0, 0]],       // promote at va 0
  ];
  for (const [line, want] of vas) {
    const s = await at(line);
    check(same(s.va, want), `line ${line}: #va ${JSON.stringify(s.va)}, want ${JSON.stringify(want)}`);
  }
  const refused = await at(66);
  check(refused.va === null && refused.vaAttrs.length === 0, `line 66 (no va): #va ${JSON.stringify(refused.vaAttrs)}`);

  // The outlined cells: every entry looked at, and where each operation stopped.
  const looks = [
    // map 0x3000: lv0[0], lv1[0], lv2[3]; it succeeds, so it stops nowhere
    [3, [[0, 0, 0], [0, 1, 0], [0, 2, 3]], []],
    // 4 KiB swap-in under block 2: stops at the invalid lv1[2]
    [13, [[0, 0, 0], [0, 1, 2]], [[0, 1, 2]]],
    // promotion of block 0: lv1[0], then lv2[0], which is not valid
    [35, [[0, 1, 0], [0, 2, 0]], [[0, 2, 0]]],
    // promotion in process 2: stops at lv2[7], the frame out of sequence
    [54, [[2, 1, 0], [2, 2, 7]], [[2, 2, 7]]],
    // write to the huge page of block 1: lv0[0], then lv1[1], where it fails
    [45, [[0, 0, 0], [0, 1, 1]], [[0, 1, 1]]],
    // pid -1 map of 0x5000: each process's lv0[0], lv1[0], lv2[5]; process 0
    // maps it, 1 and 2 stop at their taken slot
    [63, [0, 1, 2].flatMap((p) => [[p, 0, 0], [p, 1, 0], [p, 2, 5]]), [[1, 2, 5], [2, 2, 5]]],
  ];
  for (const [line, look, stop] of looks) {
    const s = await at(line);
    check(same(sort(s.look), sort(look)), `line ${line}: looked at ${JSON.stringify(s.look)}, want ${JSON.stringify(look)}`);
    check(same(sort(s.stop), sort(stop)), `line ${line}: stopped at ${JSON.stringify(s.stop)}, want ${JSON.stringify(stop)}`);
  }

  // Tabs and a trailing blank show as marks; the text is otherwise as written.
  const tabs = await at(65);
  check(same(tabs.marksText, [["\u21e5", "tab"], ["\u21e5", "tab"], ["\u00b7", "trailing blank"]]),
        `line 65: marks ${JSON.stringify(tabs.marksText)}`);
  check(tabs.reqText === "0\u21e510\u21e54 3000 1 0 0 0\u00b7", `line 65: text ${JSON.stringify(tabs.reqText)}`);
  check(same(tabs.labels, ["process 0: status 0, pa"]) && tabs.result === "0 0x7000\n",
        `line 65: result ${JSON.stringify(tabs.result)} labelled ${JSON.stringify(tabs.labels)}`);

  // The op_type named, the comments above, each result line labelled, the legend.
  const promote = await at(54);
  check(promote.tags.includes("op_type 8 (promote)"), `line 54: tags ${promote.tags}`);
  const swapIn = await at(9);
  check(swapIn.comments === "# swap-in of a valid page: 342\n", `line 9: comments ${JSON.stringify(swapIn.comments)}`);
  const map = await at(3);
  check(map.labels.length === 10 && map.labels[0] === "lines that follow" &&
        map.labels[3] === "process 0 lv2: leaves, checksum" && map.labels[9] === "process 2 lv2: leaves, checksum",
        `line 3: labels ${JSON.stringify(map.labels)}`);
  const kinds = map.legend.map((k) => k[0]);
  check(same(kinds, ["empty", "table", "leaf-4k", "leaf-2m", "swapped", "other"]), `legend kinds ${kinds}`);
  const other = map.legend.find((k) => k[0] === "other");
  check(other && other[1].includes("v set but r, w, x clear"), `legend of other: ${other && other[1]}`);

  // --candidate: ptsim's own outputs, perturbed in one place each.
  const base = path.join(workDir, "ptsim");
  fs.mkdirSync(base);
  const run = spawnSync(ptsim, [requestFile, path.join(base, "candidate.result")], { encoding: "utf8" });
  fs.writeFileSync(path.join(base, "candidate.trace"), run.stdout);
  fs.writeFileSync(path.join(base, "candidate.diagnostics"), run.stderr);
  fs.writeFileSync(path.join(base, "candidate.status"), `${run.status}\n`);
  check(run.status === 255, `ptsim on the fixture: status ${run.status}`);
  const outputs = { trace: "candidate.trace", result: "candidate.result", diagnostics: "candidate.diagnostics",
                    status: "candidate.status" };
  const lineOf = (text, line) => text.split("\n").indexOf(line) + 1;
  const ptsimResult = fs.readFileSync(path.join(base, "candidate.result"), "utf8");
  function candidate(name, output, from, to) {
    const dir = path.join(workDir, name);
    fs.cpSync(base, dir, { recursive: true });
    const file = path.join(dir, outputs[output]);
    const text = fs.readFileSync(file, "utf8");
    check(text.includes(from), `${name}: ptsim's ${output} lacks ${JSON.stringify(from)}`);
    fs.writeFileSync(file, text.replace(from, to));
    return dir;
  }
  // [name, output, text replaced, by, request line, marked pre of each side, marked texts]
  const perturbed = [
    ["trace", "trace", "do_promote:446 ERROR.\n", "do_promote:447 ERROR.\n", 54,
     lineOf(run.stdout, "do_promote:446 ERROR."), ["trace", "do_promote:446 ERROR."], ["cand-trace", "do_promote:447 ERROR."]],
    ["result", "result", "\n-24\n", "\n-8\n", 37, lineOf(ptsimResult, "-24"),
     ["result", "-24"], ["cand-result", "-8"]],
    ["diagnostics", "diagnostics", "ERROR: unsupported promotion size: 1000\n", "", 33,
     lineOf(run.stderr, "ERROR: unsupported promotion size: 1000"),
     ["diag", "ERROR: unsupported promotion size: 1000"], ["cand-diag", "ERROR: va outside the modelled 8 MiB: 0x800000"]],
  ];
  for (const [name, output, from, to, line, outLine, ptsimMark, candMark] of perturbed) {
    const curl = page(`${name}.html`, ["--candidate", candidate(name, output, from, to)]);
    await b.open(curl);
    const s = await b.evaluate(SHOWN);
    check(s.line === line, `${name}: opens at line ${s.line}, want ${line}`);
    check(same(s.marks.map((m) => [m[0], m[3]]), [ptsimMark, candMark]) &&
          s.marks.every((m) => m[1] === output && m[2] === outLine),
          `${name}: marks ${JSON.stringify(s.marks)}, want ${output} line ${outLine}: ${JSON.stringify([ptsimMark, candMark])}`);
    check(s.summary.includes(`${output}: first differs at its line ${outLine}, at line ${line}`),
          `${name}: summary ${s.summary}`);
    // From elsewhere, the jump goes back there.
    await b.open(`${curl}#line=3`);
    const away = await b.evaluate(SHOWN);
    check(away.line === 3 && away.marks.length === 0 && away.jump, `${name}: at line 3 ${JSON.stringify(away.marks)}`);
    await b.evaluate(`document.getElementById("first-diff").click()`);
    const back = await b.evaluate(SHOWN);
    check(back.line === line && back.marks.length === 2, `${name}: the jump goes to line ${back.line}, want ${line}`);
  }
  // The exit status alone: ptsim stops at line 66 with 255.
  const statusDir = candidate("status", "status", "255", "0");
  await b.open(page("status.html", ["--candidate", statusDir]));
  const st = await b.evaluate(SHOWN);
  check(st.line === 66 && st.marks.length === 0 && st.summary.includes("status: ptsim 255, the candidate 0"),
        `status: line ${st.line}, summary ${st.summary}`);
  // Two outputs differ: the page opens at the earlier request.
  const both = candidate("both", "result", "\n-24\n", "\n-8\n");
  const trace = path.join(both, "candidate.trace");
  fs.writeFileSync(trace, fs.readFileSync(trace, "utf8").replace("do_promote:446 ERROR.\n", "x\n"));
  await b.open(page("both.html", ["--candidate", both]));
  const two = await b.evaluate(SHOWN);
  check(two.line === 37, `two differences: opens at line ${two.line}, want 37`);
  check(b.errors.length === 0, `script errors: ${b.errors.join(" | ")}`);
} finally {
  await b.close();
}
if (failures > 0) {
  console.log(`${failures} failed`);
  process.exit(1);
}
console.log("explain page: all checks passed");
