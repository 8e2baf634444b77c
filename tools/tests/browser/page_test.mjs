// The page of `ptsim-inspect html`, in headless Chromium: after its script
// ran, every cell's data-kind is the kind the man page defines for the value
// `state --json` gives its entry after the line shown (data/entry_kinds,
// not ptsim-inspect's own kinds), and the kind worked out by hand for the
// entries of data/pictures.kinds; #request[data-line] names that line, and
// moving by fragment, keys, buttons and the line box changes both.  No
// script error, no network request, and a screenshot that is not blank.
//   node --experimental-websocket page_test.mjs INSPECT REQUEST_FILE WORK_DIR CHROMIUM
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { Browser, pngColours } from "./browser.mjs";

const [inspect, requestFile, workDir, chromium] = process.argv.slice(2);
fs.rmSync(workDir, { recursive: true, force: true });
fs.mkdirSync(workDir, { recursive: true });

let failures = 0;
function check(ok, what) {
  if (!ok) {
    failures += 1;
    console.log(`FAIL: ${what}`);
  }
}

const page = path.join(workDir, "page.html");
const quiet = { stdio: ["ignore", "ignore", "pipe"] };  // the note that ptsim stops is html_cli's
execFileSync(inspect, ["html", "--output", page, requestFile], quiet);
const pageUrl = pathToFileURL(page).href;
const rangePage = path.join(workDir, "range.html");
execFileSync(inspect, ["html", "--from", "12", "--to", "22", "--output", rangePage, requestFile], quiet);
const rangeUrl = pathToFileURL(rangePage).href;

// The line ptsim refuses in the request file (found by hand): the page
// stops there, and later lines are shown as that one.
const REFUSED_LINE = 29;
const lines = fs.readFileSync(requestFile, "utf8").split("\n");
const requestLines = [];
lines.forEach((l, i) => {
  if (l !== "" && l[0] !== "#" && i + 1 <= REFUSED_LINE) requestLines.push(i + 1);
});
// The request the page shows for line n: n's own, or the last one before it.
const shownLine = (n) => requestLines.filter((l) => l <= n).pop() ?? 0;

// The rows of a file of data/, without comments, as arrays of fields.
const dataDir = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "data");
const dataRows = (name) => fs.readFileSync(path.join(dataDir, name), "utf8").split("\n")
  .filter((l) => l !== "" && l[0] !== "#").map((l) => l.trim().split(/\s+/));
// The man page's kind of an entry: "level v rwx" -> kind.
const byDefinition = new Map(dataRows("entry_kinds").map(([l, v, rwx, k]) => [`${l} ${v} ${rwx}`, k]));
check(byDefinition.size === 12, `entry_kinds has ${byDefinition.size} rows, not 12`);
function kindOf(level, raw) {
  const value = BigInt(raw);
  if (value === 0n) return "empty";
  return byDefinition.get(`${level} ${value & 1n} ${(value & 0xen) !== 0n ? 1 : 0}`);
}
// The hand-derived entries: line -> [["pid,level,index", kind], ...].
const hand = new Map();
const handChecked = new Set();
for (const [line, pid, entry, raw, kind] of dataRows("pictures.kinds")) {
  const level = entry[2], index = entry.slice(4, -1);
  check(kindOf(level, raw) === kind, `pictures.kinds: line ${line} ${entry} is ${kind}, entry_kinds says ${kindOf(level, raw)}`);
  if (!hand.has(Number(line))) hand.set(Number(line), []);
  hand.get(Number(line)).push([`${pid},${level},${index}`, kind]);
}

// state --json for line n as "pid,level,index" -> kind by the man page's
// definitions, for every non-zero entry.
function stateKinds(n) {
  const json = JSON.parse(execFileSync(inspect, ["state", "--json", requestFile, String(n)],
                                       { stdio: ["ignore", "pipe", "ignore"] }));
  const kinds = new Map();
  for (const p of json.processes) {
    for (const e of p.entries) kinds.set(`${p.pid},${e.level},${e.index}`, kindOf(e.level, e.raw));
  }
  return kinds;
}

// What the DOM shows now: every cell's slot and kind, the line, the hash.
async function shown(b) {
  return b.evaluate(`(() => {
    const cells = Array.from(document.querySelectorAll("[data-pid][data-level][data-index]"))
      .filter((e) => e.hasAttribute("data-kind"))
      .map((e) => [e.dataset.pid + "," + e.dataset.level + "," + e.dataset.index, e.dataset.kind,
                   e.classList.contains("chg"), e.classList.contains("walk"), e.classList.contains("stop")]);
    const req = document.getElementById("request");
    return { cells, line: req ? req.getAttribute("data-line") : null, hash: location.hash,
             trace: document.getElementById("trace").textContent,
             result: document.getElementById("result").textContent };
  })()`);
}

// The DOM must show the tables after line n, every slot of every process.
function checkTables(s, n, how) {
  const want = stateKinds(n);
  check(s.cells.length === 3 * (1 + 4 + 2048), `${how}: ${s.cells.length} cells, not 6159`);
  const seen = new Set();
  let wrong = 0;
  for (const [slot, kind] of s.cells) {
    seen.add(slot);
    const expect = want.get(slot) ?? "empty";
    if (kind !== expect && wrong++ < 5) check(false, `${how}: cell ${slot} is ${kind}, not ${expect}`);
  }
  check(wrong === 0, `${how}: ${wrong} cells differ from the kinds of state --json ${n}`);
  const kindAt = new Map(s.cells.map(([slot, kind]) => [slot, kind]));
  handChecked.add(n);
  for (const [slot, kind] of hand.get(n) ?? []) {
    check(kindAt.get(slot) === kind, `${how}: cell ${slot} is ${kindAt.get(slot)}, by hand ${kind}`);
  }
  check(seen.size === s.cells.length, `${how}: a slot appears twice`);
  for (const slot of want.keys()) check(seen.has(slot), `${how}: no cell for ${slot}`);
  const line = shownLine(n);
  check(s.line === String(line), `${how}: #request data-line is ${s.line}, not ${line}`);
}

function marked(s, column) {
  return s.cells.filter((c) => c[column]).map((c) => c[0]).sort();
}

const b = await Browser.start(chromium, workDir);
try {
  // Opening with a fragment: several lines, comment lines and lines after
  // the refusal among them.
  for (const n of [3, 5, 6, 8, 9, 11, 12, 13, 15, 16, 17, 19, 22, 25, 28, 29, 30]) {
    await b.open(`${pageUrl}#line=${n}`);
    const s = await shown(b);
    checkTables(s, n, `open #line=${n}`);
    check(s.hash === `#line=${shownLine(n)}`, `open #line=${n}: the address shows ${s.hash}`);
  }

  // A page of lines 12 to 22 starts from the tables after line 11, shown
  // with data-line 11, and ends at line 22.
  for (const [n, line] of [[5, 11], [11, 11], [12, 12], [16, 16], [30, 22]]) {
    await b.open(`${rangeUrl}#line=${n}`);
    const r = await shown(b);
    check(r.line === String(line), `range page #line=${n}: data-line ${r.line}, not ${line}`);
    checkTables({ ...r, line: String(shownLine(line)) }, line, `range page #line=${n}`);
  }
  await b.press("Home");
  check((await shown(b)).line === "11", "range page: Home does not show line 11");

  // What one request shows besides the tables (hand-derived: the map of
  // line 3 on fresh tables, the read of line 6 in every process).
  await b.open(`${pageUrl}#line=3`);
  let s = await shown(b);
  check(s.trace === "\n --- op_type: 0\nlv0 1\nlv1 1\nlv2 c07\nreport op_type 0 ret 0\n",
        `line 3: trace ${JSON.stringify(s.trace)}`);
  check(s.result === "9\n0 0\n0 0\n1 0xc07\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n",
        `line 3: result ${JSON.stringify(s.result)}`);
  check(JSON.stringify(marked(s, 2)) === JSON.stringify(["0,0,0", "0,1,0", "0,2,0"]),
        `line 3: changed cells ${marked(s, 2)}`);
  await b.open(`${pageUrl}#line=6`);
  s = await shown(b);
  check(s.result === "0 0x5234\n-1\n-1\n", `line 6: access lines ${JSON.stringify(s.result)}`);
  // Process 0 walks page 0x1000 to its leaf; 1 and 2 stop at an invalid lv0.
  check(JSON.stringify(marked(s, 3)) === JSON.stringify(["0,2,1"]), `line 6: walked ${marked(s, 3)}`);
  check(JSON.stringify(marked(s, 4)) === JSON.stringify(["1,0,0", "2,0,0"]), `line 6: stopped ${marked(s, 4)}`);
  await b.open(`${pageUrl}#line=8`);
  s = await shown(b);
  // The write walks page 0 (writable), then stops at page 0x1000 (read-only).
  check(JSON.stringify(marked(s, 3)) === JSON.stringify(["0,2,0"]), `line 8: walked ${marked(s, 3)}`);
  check(JSON.stringify(marked(s, 4)) === JSON.stringify(["0,2,1"]), `line 8: stopped ${marked(s, 4)}`);
  await b.open(`${pageUrl}#line=12`);
  s = await shown(b);
  // The split rewrites lv1[1] and the 512 entries of block 1.
  const split = ["1,1,1"];
  for (let i = 512; i < 1024; ++i) split.push(`1,2,${i}`);
  check(JSON.stringify(marked(s, 2)) === JSON.stringify(split.sort()), `line 12: ${marked(s, 2).length} changed cells, not 513`);

  // Pointing at a cell shows its entry in the columns of state (by hand:
  // frame 0x401 with v r w x is 0x401 << 10 | 0xf).
  const box = await b.evaluate(`(() => {
    const r = document.querySelector('[data-pid="1"][data-level="2"][data-index="513"]').getBoundingClientRect();
    return [r.x + r.width / 2, r.y + r.height / 2];
  })()`);
  await b.pointAt(box[0], box[1]);
  const entry = await b.evaluate(`Array.from(document.querySelectorAll("#entry td")).map((t) => t.textContent)`);
  check(JSON.stringify(entry) === JSON.stringify(["1", "lv2[513]", "0x201000-0x201fff", "leaf-4k", "0x401",
                                                  "0x401000", "vrwx----", "0x000000000010040f"]),
        `pointing at process 1 lv2[513] shows ${JSON.stringify(entry)}`);

  // The keyboard: right and left arrows step one request.
  await b.press("ArrowRight");
  s = await shown(b);
  checkTables(s, 13, "ArrowRight from line 12");
  check(s.hash === "#line=13", `ArrowRight: the address shows ${s.hash}`);
  await b.press("ArrowLeft");
  await b.press("ArrowLeft");
  s = await shown(b);
  checkTables(s, 11, "ArrowLeft twice from line 13");
  check(s.hash === "#line=11", `ArrowLeft: the address shows ${s.hash}`);
  await b.press("End");
  s = await shown(b);
  checkTables(s, REFUSED_LINE, "End");

  // Changing the fragment of the open page moves it.
  await b.evaluate(`location.hash = "#line=16"`);
  for (let i = 0; i < 100 && (await shown(b)).line !== "16"; ++i) await new Promise((r) => setTimeout(r, 20));
  s = await shown(b);
  checkTables(s, 16, "fragment changed to #line=16");

  // The line box and the jumps (failing, access, refusal lines by hand).
  await b.evaluate(`document.getElementById("goto").value = "19"; document.getElementById("go").click()`);
  checkTables(await shown(b), 19, "line box 19");
  const jumps = [
    [3, "next-failed", [6, 8, 10]],
    [22, "next-failed", [26, 27]],
    [3, "next-access", [6, 8, 22]],
    [22, "next-refusal", [26, 27, 29, 29]],
  ];
  for (const [from, button, lands] of jumps) {
    await b.open(`${pageUrl}#line=${from}`);
    for (const want of lands) {
      await b.evaluate(`document.getElementById(${JSON.stringify(button)}).click()`);
      s = await shown(b);
      checkTables(s, want, `${button} from line ${from}`);
    }
  }

  // The slider.
  await b.evaluate(`(() => { const r = document.getElementById("slider"); r.value = "1";
                     r.dispatchEvent(new Event("input")); })()`);
  checkTables(await shown(b), requestLines[0], "slider at 1");

  // A screenshot that shows the tables: many colours, those of a 4 KiB
  // leaf, a huge page and a table pointer among them.
  await b.open(`${pageUrl}#line=25`);
  const png = pngColours(await b.screenshot(path.join(workDir, "page.png")));
  check(png.width >= 1000 && png.height >= 600, `screenshot is ${png.width}x${png.height}`);
  check(png.colours.size >= 8, `screenshot has only ${png.colours.size} colours`);
  for (const c of [0x3b82c4, 0x7b4fb8, 0x8c8c8c]) {
    check(png.colours.has(c), `screenshot lacks the colour #${c.toString(16)}`);
  }

  const unchecked = [...hand.keys()].filter((n) => !handChecked.has(n));
  check(unchecked.length === 0, `lines of pictures.kinds never shown: ${unchecked}`);

  // Nothing but the page itself was fetched; no script error was logged.
  const foreign = b.requests.filter((u) => u !== "about:blank" && u.split("#")[0] !== pageUrl &&
                                           u.split("#")[0] !== rangeUrl);
  check(foreign.length === 0, `the page fetched ${foreign.join(", ")}`);
  check(b.errors.length === 0, `errors logged: ${b.errors.join(" | ")}`);
} finally {
  await b.close();
}
console.log(failures === 0 ? "page tests passed" : `${failures} failures`);
process.exit(failures === 0 ? 0 : 1);
