// How long a page of `ptsim-inspect html` takes to open and to step in
// headless Chromium: the page's size, the time from navigation to the end of
// its load event (its script has run by then), the time of one step forward
// and of a jump from the first request to the last, medians over the runs.
//   node --experimental-websocket bench/page_load.mjs PAGE.html [RUNS] [CHROMIUM]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { Browser } from "../tools/tests/browser/browser.mjs";

const [page, runsArg, chromiumArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 5);
const chromium = chromiumArg ?? "chromium";
const url = pathToFileURL(path.resolve(page)).href;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const work = fs.mkdtempSync(path.join(os.tmpdir(), "page-load-"));
const load = [], step = [], jump = [];
for (let r = 0; r < runs; ++r) {
  // A fresh browser each run: nothing cached from the run before.
  const b = await Browser.start(chromium, work);
  try {
    await b.open(`${url}#line=1`);
    load.push(await b.evaluate(`(() => { const t = performance.getEntriesByType("navigation")[0];
                                         return t.loadEventEnd - t.startTime; })()`));
    step.push(await b.evaluate(`(() => { const t = performance.now();
      for (let i = 0; i < 100; ++i) document.getElementById("next").click();
      return (performance.now() - t) / 100; })()`));
    jump.push(await b.evaluate(`(() => { const s = document.getElementById("slider");
      const t = performance.now(); s.value = s.max; s.dispatchEvent(new Event("input"));
      return performance.now() - t; })()`));
    if (b.errors.length) throw new Error(b.errors.join(" | "));
  } finally {
    await b.close();
  }
}
fs.rmSync(work, { recursive: true, force: true });
const mib = (fs.statSync(page).size / (1 << 20)).toFixed(1);
console.log(`page ${page}: ${mib} MiB`);
console.log(`load (navigation to load event end), median of ${runs}: ${median(load).toFixed(0)} ms ` +
            `(min ${Math.min(...load).toFixed(0)}, max ${Math.max(...load).toFixed(0)})`);
console.log(`one step forward, median: ${median(step).toFixed(2)} ms`);
console.log(`jump from the first request to the last, median: ${median(jump).toFixed(0)} ms`);
