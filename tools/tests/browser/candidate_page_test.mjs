// The candidate's side of the tables on the page of `html --candidate`, in
// headless Chromium: a candidate whose trace shows one entry's value
// otherwise at a map and another at an access (the stand-in through sed,
// kept by `compare --keep`) gets exactly those cells carrying
// data-candidate-raw with its value and the mark, and the entry panel and
// "changed entries" show its value beside ptsim's; so do the entries an
// --entries file names, at their line only, an entry the trace marks
// keeping one mark; at window widths 1400
// and 1800 the result column never wraps and each of its lines stays level
// with its label.
//   node --experimental-websocket candidate_page_test.mjs INSPECT STAND_IN WORK_DIR CHROMIUM
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { Browser } from "./browser.mjs";

const [inspect, standIn, workDir, chromium] = process.argv.slice(2);
fs.rmSync(workDir, { recursive: true, force: true });
fs.mkdirSync(workDir, { recursive: true });

let failures = 0;
function check(ok, what) {
  if (!ok) {
    failures += 1;
    console.log(`FAIL: ${what}`);
  }
}

// Line 2 maps va 0 of process 0 read/write at frame 3: its trace shows lv2
// 0xc07.  Line 3 maps va 0x1000 of process 1 read-only at frame 5 (0x1403).
// Line 4 reads at 0x1234 in every process: process 0 finds lv2[1] empty,
// process 1 checks its lv2[1], 0x1403, and sets a (0x1443), process 2 stops
// at lv0.  Line 5 maps a read/write huge page at va 0x200000 of process 2
// to pa 0x49c0000000: lv1[1] is frame 0x49c0000 with vrw, 0x1270000007,
// and its summary line, 1 0x24e000000e (shifted left by 1), the widest.
const requests = path.join(workDir, "small.req");
fs.writeFileSync(requests, "# two pages, a read in every process, a huge page\n" +
  "0 0 1000 0 3000 1 1 0 0\n1 0 1000 1000 5000 1 0 0 0\n-1 10 4 1234 1 0 0 0\n" +
  "2 0 200000 200000 49c0000000 1 1 0 0\n");
// The candidate traces the map's lv2 without r (0xc05) and process 1's
// checked lv2 with w (0x1407); everything else is the stand-in's.
const candidate = path.join(workDir, "candidate.sh");
fs.writeFileSync(candidate, "#!/bin/sh\n" +
  `'${standIn}' "$@" | sed -e 's/^lv2 c07$/lv2 c05/' -e 's/^check lv2 pte 1403 /check lv2 pte 1407 /'\n`);
fs.chmodSync(candidate, 0o755);
const kept = path.join(workDir, "kept");
const compared = spawnSync(inspect, ["compare", "--keep", kept, candidate, requests], { encoding: "utf8" });
check(compared.status === 1, `compare: status ${compared.status}, not 1 (the trace differs): ${compared.stderr}`);
const keptDir = path.join(kept, fs.readdirSync(kept)[0]);
const page = path.join(workDir, "page.html");
execFileSync(inspect, ["html", "--candidate", keptDir, "--output", page, requests], { stdio: "ignore" });
const pageUrl = pathToFileURL(page).href;

// The same page with --entries naming, as probes would: process 1's lv2[2]
// holding 0x1234567 after line 3 (the trace shows no such entry), the entry
// the trace already marks at line 2 (it keeps that one mark), and process
// 0's lv2[1] as ptsim's own value after line 4 (empty: not marked).
const entries = path.join(workDir, "entries.txt");
fs.writeFileSync(entries, "3 1 2 2 0x1234567\n2 0 2 0 c05\n4  0 2 1 0\n");
const probedPage = path.join(workDir, "probed.html");
execFileSync(inspect, ["html", "--candidate", keptDir, "--entries", entries, "--output", probedPage, requests],
             { stdio: "ignore" });
// A line of the page that holds no request (line 1, a comment) is refused;
// a line past --to is outside the page.
fs.writeFileSync(path.join(workDir, "comment.txt"), "1 0 2 0 c05\n");
const refused = spawnSync(inspect, ["html", "--candidate", keptDir, "--entries", path.join(workDir, "comment.txt"),
                                    "--output", path.join(workDir, "refused.html"), requests], { encoding: "utf8" });
check(refused.status === 2 && refused.stderr ===
      `ERROR: html: --entries names line 1 of ${requests}, which holds no request ptsim runs\n`,
      `--entries at a comment line: status ${refused.status}, ${refused.stderr}`);
const cut = spawnSync(inspect, ["html", "--candidate", keptDir, "--entries", entries, "--to", "2",
                                "--output", path.join(workDir, "cut.html"), requests], { encoding: "utf8" });
check(cut.status === 0, `--entries past --to: status ${cut.status}, ${cut.stderr}`);

// By page and line: the cells the candidate shows otherwise, with ptsim's
// entry after the request, the candidate's value, ptsim's row beside it in
// "changed entries" ("after" when ptsim changed the entry) and whether the
// value comes from the probes.
const traced = [
  [2, [["0,2,0", 0xc07n, 0xc05n, "after", false]]],
  [3, []],
  [4, [["1,2,1", 0x1443n, 0x1407n, "after", false]]],
  [5, []],
];
const probed = traced.map(([line, want]) =>
  [line, line === 3 ? [["1,2,2", 0n, 0x1234567n, "ptsim, unchanged", true]] : want]);
const pages = [[pageUrl, traced], [pathToFileURL(probedPage).href, probed]];

// The cells carrying data-candidate-raw: [slot, raw, marked].
const candidateCells = (b) => b.evaluate(`Array.from(document.querySelectorAll("[data-candidate-raw]"))
  .map((e) => [e.dataset.pid + "," + e.dataset.level + "," + e.dataset.index,
               e.getAttribute("data-candidate-raw"), e.classList.contains("cand-diff")])`);
// The rows of a table of entries in box id: [prefix, process, entry, ..., raw].
const rows = (b, id) => b.evaluate(`Array.from(document.querySelectorAll("#${id} tr"))
  .slice(1).map((tr) => Array.from(tr.children).map((td) => td.textContent))`);
const rawOf = (row) => BigInt(row[row.length - 1]);
const entryName = (slot) => `lv${slot.split(",")[1]}[${slot.split(",")[2]}]`;

// Each line of pre id: the tops of its first and last character, and the
// pre's height.
const lineTops = (b, id) => b.evaluate(`(() => {
  const pre = document.getElementById(${JSON.stringify(id)});
  const walk = document.createTreeWalker(pre, NodeFilter.SHOW_TEXT);
  const lines = [[]];
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    for (let i = 0; i < n.data.length; ++i) {
      if (n.data[i] === "\\n") lines.push([]); else lines[lines.length - 1].push([n, i]);
    }
  }
  if (lines[lines.length - 1].length === 0) lines.pop();
  const top = ([n, i]) => { const r = document.createRange(); r.setStart(n, i); r.setEnd(n, i + 1);
                            return r.getBoundingClientRect().top; };
  return { height: pre.getBoundingClientRect().height,
           lines: lines.map((l) => l.length ? [top(l[0]), top(l[l.length - 1])] : null) };
})()`);

const b = await Browser.start(chromium, workDir);
try {
  for (const [url, cases] of pages) for (const [line, want] of cases) {
    await b.open(`${url}#line=${line}`);
    const cells = await candidateCells(b);
    check(JSON.stringify(cells.map((c) => c[0]).sort()) === JSON.stringify(want.map((w) => w[0]).sort()),
          `line ${line}: cells with data-candidate-raw ${JSON.stringify(cells)}, not ${want.map((w) => w[0])}`);
    for (const [slot, ptsim, theirs, ptsimRow, fromProbes] of want) {
      const c = cells.find((x) => x[0] === slot);
      if (!c) continue;
      check(/^0x[0-9a-f]+$/.test(c[1]) && BigInt(c[1]) === theirs,
            `line ${line}: ${slot} data-candidate-raw ${c[1]}, not 0x${theirs.toString(16)}`);
      check(c[2], `line ${line}: ${slot} is not marked cand-diff`);
      // Pointing at the cell: ptsim's entry and the candidate's.
      const [pid, level, index] = slot.split(",");
      const at = await b.evaluate(`(() => {
        const r = document.querySelector('[data-pid="${pid}"][data-level="${level}"][data-index="${index}"]').getBoundingClientRect();
        return [r.x + r.width / 2, r.y + r.height / 2];
      })()`);
      await b.pointAt(at[0], at[1]);
      const entry = await rows(b, "entry");
      check(entry.length === 2 && entry[0][0] === "ptsim" && entry[1][0] === "candidate" &&
            entry.every((r) => r[1] === pid && r[2] === entryName(slot)) &&
            rawOf(entry[0]) === ptsim && rawOf(entry[1]) === theirs,
            `line ${line}: pointing at ${slot} shows ${JSON.stringify(entry)}`);
      const note = await b.evaluate(`(document.querySelector("#entry .cand-note") || {}).textContent || ""`);
      check(note.startsWith(fromProbes ? "candidate: the probes after this request show 0x"
                                       : "candidate: its trace line "),
            `line ${line}: the note on ${slot} is ${JSON.stringify(note)}`);
      const changes = (await rows(b, "changes")).filter((r) => r[1] === pid && r[2] === entryName(slot));
      const after = changes.find((r) => r[0] === ptsimRow);
      const mine = changes.filter((r) => r[0] === "candidate");
      check(after && rawOf(after) === ptsim && mine.length === 1 && rawOf(mine[0]) === theirs,
            `line ${line}: changed entries show ${slot} as ${JSON.stringify(changes)}`);
    }
    if (want.length === 0) {
      const changes = await rows(b, "changes");
      check(!changes.some((r) => r[0] === "candidate"), `line ${line}: changed entries list a candidate row`);
    }
  }
  // Moving off a request takes its marks away.
  await b.open(`${pageUrl}#line=2`);
  await b.press("ArrowRight");
  check((await candidateCells(b)).length === 0, "line 3 after line 2: a cell keeps data-candidate-raw");

  // The result column: access lines (3) and a result block (10 lines), at
  // two widths, each line level with its label and on one row.
  for (const width of [1400, 1800]) {
    await b.setWidth(width);
    for (const line of [4, 5]) {
      await b.open(`${pageUrl}#line=${line}`);
      const labels = await lineTops(b, "result-labels"), result = await lineTops(b, "result");
      const how = `width ${width}, line ${line}`;
      check(labels.lines.length === result.lines.length && result.lines.length === (line === 5 ? 10 : 3),
            `${how}: ${labels.lines.length} labels, ${result.lines.length} result lines`);
      check(Math.abs(labels.height - result.height) < 0.5,
            `${how}: #result-labels is ${labels.height} px high, #result ${result.height} px`);
      result.lines.forEach((r, i) => {
        const l = labels.lines[i];
        check(r && l && r[0] === r[1] && l[0] === l[1], `${how}: line ${i + 1} wraps (${JSON.stringify([l, r])})`);
        check(r && l && Math.abs(r[0] - l[0]) < 0.5, `${how}: line ${i + 1} at ${r && r[0]}, its label at ${l && l[0]}`);
      });
      if (line === 5) {
        const text = await b.evaluate(`document.getElementById("result").textContent`);
        check(text.split("\n")[8] === "1 0x24e000000e", `${how}: process 2's lv1 line is ${text.split("\n")[8]}`);
      }
    }
  }
  check(b.errors.length === 0, `errors logged: ${b.errors.join(" | ")}`);
} finally {
  await b.close();
}
console.log(failures === 0 ? "candidate page tests passed" : `${failures} failures`);
process.exit(failures === 0 ? 0 : 1);
