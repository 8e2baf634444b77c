// The fixed parts of the page `ptsim-inspect html` writes: its head, style,
// controls and script.  html.cpp puts the title, the picture and the data
// between them.
//
// The script only looks up what the replay computed: the data holds each
// request's changes as (slot, old value id, new value id), the columns of
// every value id as `state` prints them, and each request's trace, result
// and diagnostics as the library wrote them.  It applies the changes forward
// or backward to reach the request shown, and sets each cell's data-kind.
#pragma once

namespace ptsim::inspect {

// The text stops inside an open head element, so a title and style can still follow it. None of
// the constants here closes the head or opens the body, so whoever joins the pieces has to write
// both tags. The charset line comes first in the head because a browser looks for it only near the
// start of a page, and the page's text must be read as UTF-8 from there on.
inline constexpr const char* kPageHead = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="generator" content="ptsim-inspect html">
)html";

// Plain CSS with no style element around it. The fills for each data-kind are not here:
// picture_css in picture.cpp makes them from the colour table. The outline rules of the picture,
// from look to sel, have equal specificity, so where a cell carries several classes the later rule
// wins and their order is a ranking: a selected cell shows its yellow outline over all others.
// Properties a later rule leaves unset stay, so a cell both looked at and changed is black but
// still dashed; cand-diff resets the dash for that reason. Candidate columns appear only when body
// has the class with-candidate.
inline constexpr const char* kPageStyle = R"css(
body { font: 13px/1.35 system-ui, sans-serif; margin: 0; color: #222; background: #fff; }
header { padding: 6px 12px; background: #f4f4f4; border-bottom: 1px solid #ddd; }
h1 { font-size: 16px; margin: 0; }
h2 { font-size: 14px; margin: 0 0 4px; }
h3 { font-size: 12px; margin: 8px 0 2px; color: #555; text-transform: uppercase; }
nav { padding: 6px 12px; display: flex; flex-wrap: wrap; gap: 6px; align-items: center;
      border-bottom: 1px solid #ddd; }
nav input[type=range] { flex: 1 1 300px; }
nav input[type=number] { width: 7em; }
#status, .hint { color: #555; }
.hint { font-size: 11px; }
main { display: flex; gap: 12px; padding: 8px 12px; align-items: flex-start; }
#request { flex: 0 0 400px; max-width: 400px; overflow-wrap: anywhere; }
#entry, #changes { overflow-x: auto; }
#request code { font-size: 13px; background: #f4f4f4; padding: 1px 3px; }
pre { margin: 0; font: 12px/1.3 ui-monospace, monospace; background: #f8f8f8;
      border: 1px solid #e4e4e4; padding: 4px; max-height: 14em; overflow: auto;
      white-space: pre-wrap; }
#trace, #cand-trace { max-height: 70vh; min-height: 6em; resize: vertical; }
#explain { max-height: 40em; resize: vertical; background: #fbfbf4; }
#req-comments { color: #666; background: none; border: 0; padding: 0; }
#req-text .ws { color: #c05000; background: #fde7d2; border-radius: 2px; }
.labelled { display: flex; gap: 0; overflow-x: auto; max-height: 14em; overflow-y: auto; }
.labelled pre { white-space: pre; max-height: none; overflow: visible; }
.labelled pre:first-child { color: #666; border-right: 0; text-align: right; flex: 0 0 auto; }
.labelled pre:last-child { flex: 1 0 auto; }
.sides { display: flex; gap: 6px; }
.sides > div { flex: 1 1 0; min-width: 0; }
.side { font-size: 11px; color: #555; }
body:not(.with-candidate) .cand, body:not(.with-candidate) .side,
body:not(.with-candidate) #cand-summary { display: none; }
body.with-candidate #request { flex-basis: 620px; max-width: 620px; }
mark.first-diff { background: #ffd24d; outline: 1px solid #c08000; }
pre.same { color: #888; }
#cand-summary { margin: 4px 0; padding: 4px; background: #fff4d6; border: 1px solid #ecd38c; }
#va { margin: 0 0 6px; font: 12px ui-monospace, monospace; display: flex; gap: 4px;
      align-items: flex-end; flex-wrap: wrap; }
#va .grp { display: inline-flex; flex-direction: column; padding: 2px 4px; border-radius: 3px; }
#va .grp b { font-weight: normal; letter-spacing: 1px; }
#va .grp i { font-style: normal; font-size: 11px; color: #444; }
#va .g0 { background: #e6e6e6; } #va .g1 { background: #dfe9f7; }
#va .g2 { background: #dff3e4; } #va .g3 { background: #f7ecd9; }
#legend { font-size: 11px; margin: 4px 0; }
#legend div { margin: 1px 0; }
#legend .sw { display: inline-block; width: 10px; height: 10px; margin-right: 4px;
              vertical-align: middle; border: 1px solid #999; }
.tag { display: inline-block; padding: 0 5px; border-radius: 3px; font-size: 11px;
       background: #ddd; margin-right: 4px; }
.tag.failed { background: #f3c1bf; }
.tag.refusal { background: #f6d9a8; }
table.entries { border-collapse: collapse; font: 12px ui-monospace, monospace; }
table.entries td, table.entries th { padding: 1px 6px 1px 0; text-align: left;
      white-space: nowrap; }
table.entries th { font-weight: normal; color: #666; }
#entry { min-height: 3em; margin: 4px 0 6px; }
#right { flex: 0 0 auto; }
#picture text { font: 11px sans-serif; fill: #222; }
#picture text.title { font-weight: bold; }
#picture text.index { font-size: 9px; fill: #666; }
#picture rect[data-level] { cursor: pointer; }
#picture rect.look { stroke: #1f5fbf; stroke-width: 1.5px; stroke-dasharray: 2 1; }
#picture rect.chg { stroke: #111; stroke-width: 1.5px; }
#picture rect.walk { stroke: #0a8f3c; stroke-width: 2px; }
#picture rect.stop { stroke: #c00; stroke-width: 2.5px; }
#picture rect.cand-diff { stroke: #d0009a; stroke-width: 2.5px; stroke-dasharray: none; }
tr.cand-row td { background: #fbe0f1; }
#entry .cand-note, #cand-entries { color: #8a0066; }
#picture rect.sel { stroke: #e0b000; stroke-width: 3px; }
)css";

// The ids are a contract with kPageScript, which looks elements up by id and uses the result
// without a null test, so a renamed or dropped id makes it throw. The slider's max of 0 is a
// placeholder until the script sets it to the number of requests, and the first-diff button stays
// hidden unless a candidate's difference is found. The text ends inside the open div "right",
// which kPageDetails closes after the picture; main is still open after that. The html delimiter
// is needed because titles such as "(left arrow)" hold a parenthesis followed by a quote, which
// would end an undelimited raw string.
inline constexpr const char* kPageControls = R"html(<nav id="controls">
<button id="prev" title="previous request (left arrow)">&#9664; previous</button>
<input id="slider" type="range" min="0" max="0" value="0" aria-label="request">
<button id="next" title="next request (right arrow)">next &#9654;</button>
<label>line <input id="goto" type="number" min="0" step="1"></label>
<button id="go">go</button>
<button id="next-failed">next failing</button>
<button id="next-access">next access</button>
<button id="next-refusal">next refusal</button>
<button id="first-diff" hidden>first difference</button>
<span id="status"></span>
</nav>
<main>
<section id="request" data-line="0">
<h2 id="req-title"></h2>
<pre id="req-comments" hidden></pre>
<div><code id="req-text"></code></div>
<div id="req-tags"></div>
<div id="cand-summary"></div>
<h3>what happened</h3>
<pre id="explain"></pre>
<div id="walk-box"><h3>pages walked</h3>
<div class="hint">outlined in the tables: green a page translated, red where the walk stopped</div>
<div id="walk"></div></div>
<h3>trace</h3>
<div class="sides"><div><div class="side">ptsim</div><pre id="trace"></pre></div>
<div class="cand"><div class="side">candidate</div><pre id="cand-trace"></pre></div></div>
<h3 id="result-title">result</h3>
<div class="sides"><div><div class="side">ptsim</div>
<div class="labelled"><pre id="result-labels"></pre><pre id="result"></pre></div></div>
<div class="cand"><div class="side">candidate</div><pre id="cand-result"></pre></div></div>
<div id="diag-box"><h3>diagnostics</h3>
<div class="sides"><div><div class="side">ptsim</div><pre id="diag"></pre></div>
<div class="cand"><div class="side">candidate</div><pre id="cand-diag"></pre></div></div></div>
</section>
<div id="right">
)html";

// Below the picture: the entry pointed at and the entries the request changed.
inline constexpr const char* kPageDetails = R"html(<div id="legend"></div>
<div class="hint">outlined: dashed blue an entry the request looked at, red where an operation
stopped, black an entry it changed<span class="cand">, magenta an entry whose value the
candidate's trace (or the probes after the request) shows otherwise</span></div>
<h3>entry</h3>
<div id="entry"></div>
<h3>changed entries</h3>
<div id="changes"></div>
</div>
)html";

inline constexpr const char* kPageScript = R"js((function () {
  "use strict";
  var data = JSON.parse(document.getElementById("ptsim-data").textContent);
  var cells = Array.prototype.slice.call(document.querySelectorAll("#picture rect[data-level]"));
  var perProcess = data.slots.length;
  var values = data.values, steps = data.steps;
  var delta = Int32Array.from(data.delta), offsets = Int32Array.from(data.offsets);
  var LINE = 0, KIND = 1, TEXT = 2, TRACE = 3, RESULT = 4, DIAG = 5, FLAGS = 6, WALK = 7;
  var COMMENTS = 8, OP = 9, EXPLAIN = 10, VA = 11, LOOK = 12, STOP = 13, LABELS = 14;
  var cand = data.candidate || null;
  var labelSets = data.labels;
  var FAILED = 1, REFUSAL = 2;

  var cur = new Int32Array(cells.length);      // value id of each slot at pos
  var shown = new Int32Array(cells.length).fill(-1);  // value id each cell shows
  for (var b = 0; b < data.base.length; b += 2) cur[data.base[b]] = data.base[b + 1];
  var pos = 0;        // 0: before the page's first request; p: after steps[p - 1]
  var marked = [];    // cells carrying a mark class
  var candMarked = [];  // cells carrying data-candidate-raw
  var selected = -1;  // slot picked by a click
  var pointed = -1;   // slot under the pointer

  var $ = function (id) { return document.getElementById(id); };
  var slider = $("slider");
  slider.max = String(steps.length);

  // Moves from pos p - 1 to p, or back from p to p - 1.
  function forward(p) {
    for (var k = offsets[p - 1]; k < offsets[p]; k += 3) cur[delta[k]] = delta[k + 2];
  }
  function backward(p) {
    for (var k = offsets[p] - 3; k >= offsets[p - 1]; k -= 3) cur[delta[k]] = delta[k + 1];
  }

  function lineAt(p) { return p === 0 ? data.from - 1 : steps[p - 1][LINE]; }

  // The position showing the tables after line n: its request, or the last
  // request before it when line n holds none.
  function posOfLine(n) {
    var lo = 0, hi = steps.length;
    while (lo < hi) {
      var mid = (lo + hi + 1) >> 1;
      if (steps[mid - 1][LINE] <= n) lo = mid; else hi = mid - 1;
    }
    return lo;
  }

  function el(tag, text, cls) {
    var e = document.createElement(tag);
    if (text !== undefined) e.textContent = text;
    if (cls) e.className = cls;
    return e;
  }

  var HEAD = ["entry", "va range", "kind", "frame", "pa", "flags", "raw"];
  // A table of entries in the columns of `state`, each row [slot, value id]
  // with an optional prefix column.
  function entryTable(rows, prefixHead) {
    var t = el("table", undefined, "entries"), tr = el("tr");
    if (prefixHead !== undefined) tr.appendChild(el("th", prefixHead));
    tr.appendChild(el("th", "process"));
    HEAD.forEach(function (h) { tr.appendChild(el("th", h)); });
    t.appendChild(tr);
    rows.forEach(function (r) {
      var slot = r[0], s = data.slots[slot % perProcess], v = values[r[1]];
      tr = el("tr");
      if (prefixHead !== undefined) tr.appendChild(el("td", r[2]));
      tr.appendChild(el("td", String(Math.floor(slot / perProcess))));
      [s[0], s[1]].concat(v).forEach(function (c) { tr.appendChild(el("td", c)); });
      t.appendChild(tr);
    });
    return t;
  }

  function mark(slot, cls) {
    cells[slot].classList.add(cls);
    marked.push([slot, cls]);
  }

  // The entries of the request at pos whose values the candidate's trace,
  // or the probes after it, show otherwise: slot -> [slot, candidate's value
  // id, ptsim's value id, trace line or 0 for the probes].
  function candidateEntries() {
    var m = new Map();
    if (!cand || pos === 0 || !cand.entries[pos - 1]) return m;
    cand.entries[pos - 1].forEach(function (e) { m.set(e[0], e); });
    return m;
  }

  function candidateNote(e) {
    if (e[3] === 0) {
      return "candidate: the probes after this request show " + values[e[1]][4] +
        " where ptsim's tables hold " + values[e[2]][4];
    }
    return "candidate: its trace line " + e[3] + " shows " + values[e[1]][4] + " where ptsim's shows " +
      values[e[2]][4];
  }

  function showEntry() {
    var slot = pointed >= 0 ? pointed : selected;
    var box = $("entry");
    box.textContent = "";
    if (slot < 0) {
      box.appendChild(el("span", "point at or click a cell to see its entry"));
      return;
    }
    var e = candidateEntries().get(slot);
    if (!e) { box.appendChild(entryTable([[slot, cur[slot]]])); return; }
    box.appendChild(entryTable([[slot, cur[slot], "ptsim"], [slot, e[1], "candidate"]], ""));
    box.querySelectorAll("tr")[2].className = "cand-row";
    box.appendChild(el("div", candidateNote(e), "cand-note"));
  }

  // The entries the request changed, before and after; beside each entry
  // the candidate's trace shows otherwise, its value there (also for an
  // entry ptsim's request left as it was).
  function showChanges() {
    var box = $("changes");
    box.textContent = "";
    if (pos === 0) return;
    var rows = [], candRows = [];
    var limit = 24, listed = 0, theirs = candidateEntries(), shownCand = new Set();
    function candRow(slot) {
      var e = theirs.get(slot);
      if (!e) return;
      candRows.push(rows.length);
      rows.push([slot, e[1], "candidate"]);
      shownCand.add(slot);
    }
    var changed = new Set();
    for (var k = offsets[pos - 1]; k < offsets[pos]; k += 3) {
      changed.add(delta[k]);
      if (listed++ < limit) {
        rows.push([delta[k], delta[k + 1], "before"]);
        rows.push([delta[k], delta[k + 2], "after"]);
        candRow(delta[k]);
      }
    }
    theirs.forEach(function (e, slot) {
      if (shownCand.has(slot)) return;
      rows.push([slot, cur[slot], changed.has(slot) ? "after" : "ptsim, unchanged"]);
      candRow(slot);
    });
    var n = (offsets[pos] - offsets[pos - 1]) / 3;
    if (rows.length === 0) { box.appendChild(el("span", "none")); return; }
    var t = entryTable(rows, ""), trs = t.querySelectorAll("tr");
    candRows.forEach(function (r) { trs[r + 1].className = "cand-row"; });
    box.appendChild(t);
    if (n > limit) {
      box.appendChild(el("div", "and " + (n - limit) + " more, outlined in the tables"));
    }
    theirs.forEach(function (e) { box.appendChild(el("div", candidateNote(e), "cand-note")); });
  }

  function showWalk(step) {
    var box = $("walk");
    box.textContent = "";
    $("walk-box").hidden = !(step && step[WALK]);
    if (!step || !step[WALK]) return;
    step[WALK].forEach(function (w) {
      var pages = w[2].map(function (pg) { return pg[0] + (pg[2] ? "" : " (stopped here)"); });
      var walked = pages.length ? pages.join(", ") : "no page";
      box.appendChild(el("div", "process " + w[0] + ": " + walked + " \u2014 " + w[1]));
      w[2].forEach(function (pg) { mark(pg[1], pg[2] ? "walk" : "stop"); });
    });
  }

  // The request's text with its tabs, carriage returns and trailing blanks
  // shown as marks.
  function showText(box, text) {
    box.textContent = "";
    var end = text.length;
    while (end > 0 && (text[end - 1] === " " || text[end - 1] === "\t" || text[end - 1] === "\r")) --end;
    var plain = "";
    function flush() { if (plain) { box.appendChild(document.createTextNode(plain)); plain = ""; } }
    for (var i = 0; i < text.length; ++i) {
      var c = text[i], mark = c === "\t" ? "\u21e5" : c === "\r" ? "\u240d" : (c === " " && i >= end) ? "\u00b7" : null;
      if (mark === null) { plain += c; continue; }
      flush();
      var m = el("span", mark, "ws");
      m.title = c === "\t" ? "tab" : c === "\r" ? "carriage return" : "trailing blank";
      box.appendChild(m);
    }
    flush();
  }

  // A <pre>'s text, with line n (from 1) of it marked as the first difference.
  function showLines(box, text, n, output, line) {
    box.textContent = "";
    if (!n) { box.textContent = text; return; }
    var lines = text.split("\n"), before = lines.slice(0, n - 1).join("\n");
    if (n > 1) box.appendChild(document.createTextNode(before + "\n"));
    var m = el("mark", lines.length >= n ? lines[n - 1] : "", "first-diff");
    m.setAttribute("data-output", output);
    m.setAttribute("data-line", String(line));
    m.title = "the first line where the " + output + " differs (line " + line + ")";
    box.appendChild(m);
    if (lines.length > n) box.appendChild(document.createTextNode("\n" + lines.slice(n).join("\n")));
  }

  function showVa(step) {
    var box = $("va"), v = step ? step[VA] : 0;
    box.textContent = "";
    box.hidden = !v;
    ["data-va-i1", "data-va-i2", "data-va-offset"].forEach(function (a) { box.removeAttribute(a); });
    if (!v) return;
    box.setAttribute("data-va-i1", String(v[2]));
    box.setAttribute("data-va-i2", String(v[3]));
    box.setAttribute("data-va-offset", String(v[4]));
    box.appendChild(el("span", "va " + v[0]));
    var names = ["bits 38-30: i0 " + v[1], "bits 29-21: i1 " + v[2] + (v[2] < 4 ? " (block " + v[2] + ")" : ""),
                 "bits 20-12: i2 " + v[3], "bits 11-0: offset 0x" + v[4].toString(16)];
    var bits = data.lines[v[5]].split(" ");
    for (var g = 0; g < 4; ++g) {
      var grp = el("span", undefined, "grp g" + g);
      grp.appendChild(el("b", bits[g]));
      grp.appendChild(el("i", names[g]));
      box.appendChild(grp);
    }
  }

  // The candidate's lines of the request at p, and where its first
  // difference of each output is marked.
  var OUTPUTS = ["trace", "result", "diagnostics"], BOXES = [["trace", "cand-trace"],
                ["result", "cand-result"], ["diag", "cand-diag"]];
  function showCandidate(step) {
    if (!cand) return;
    var c = pos === 0 ? 0 : cand.steps[pos - 1];
    var ptsimText = step ? [step[TRACE], step[KIND] === "r" ? "" : step[RESULT], step[DIAG]] : ["", "", ""];
    for (var k = 0; k < 3; ++k) {
      var f = cand.first[k], here = f && f[0] === pos;
      var mine = c === 0 ? ptsimText[k] : c[k];
      var box = $(BOXES[k][1]);
      showLines(box, mine, here ? f[1] : 0, OUTPUTS[k], here ? f[2] : 0);
      box.classList.toggle("same", c === 0);
      if (here && step) showLines($(BOXES[k][0]), ptsimText[k], f[1], OUTPUTS[k], f[2]);
    }
    if (step && step[DIAG] === "" && (c !== 0 && c[2] !== "")) $("diag-box").hidden = false;
    var s = $("cand-summary");
    s.textContent = "";
    s.appendChild(el("div", "candidate: " + cand.dir + " \u2014 exit status " +
      (cand.status[1] === null ? "not kept" : cand.status[1]) + ", ptsim's " + cand.status[0]));
    for (k = 0; k < 3; ++k) {
      var f2 = cand.first[k], line = cand.lines[k], t;
      if (!line) t = OUTPUTS[k] + ": the same as ptsim's";
      else if (!f2) t = OUTPUTS[k] + ": first differs at its line " + line + ", outside this page's lines";
      else t = OUTPUTS[k] + ": first differs at its line " + line + ", at line " + steps[f2[0] - 1][LINE] +
               (f2[0] === pos ? " (this request, marked)" : "");
      if (k === 1 && cand.no_result) t = "result: the candidate left no result file";
      s.appendChild(el("div", t, f2 && f2[0] === pos ? "here" : undefined));
    }
    var theirs = cand.entries[pos - 1];
    if (pos > 0 && theirs) {
      s.appendChild(el("div", "entries: " + theirs.length + " whose value the candidate's trace (or " +
                    "the probes after it) shows otherwise at this request, outlined in magenta", "here"));
    }
    if (cand.status_line !== null) {
      s.appendChild(el("div", "status: ptsim " + cand.status[0] + ", the candidate " + cand.status[1] +
                    (cand.status_line ? " (ptsim stops at line " + cand.status_line + ")" : "")));
    }
    if (cand.cut) s.appendChild(el("div", "a candidate file is longer than a page holds: it is cut"));
    s.appendChild(el("div", "this page: " + cand.command, "hint"));
  }

  // The position of the first difference: the earliest request at which
  // an output first differs.
  function firstDiffPos() {
    var best = 0;
    if (!cand) return 0;
    cand.first.forEach(function (f) { if (f && (best === 0 || f[0] < best)) best = f[0]; });
    if (cand.status_line && (best === 0 || posOfLine(cand.status_line) < best)) best = posOfLine(cand.status_line);
    return best;
  }

  function showRequest() {
    var req = $("request"), step = pos === 0 ? null : steps[pos - 1];
    req.setAttribute("data-line", String(lineAt(pos)));
    var tags = $("req-tags");
    tags.textContent = "";
    if (!step) {
      $("req-title").textContent = "before line " + data.from;
      $("req-text").textContent = "";
      $("trace").textContent = "";
      $("result").textContent = "";
      $("diag-box").hidden = true;
      $("explain").textContent = "";
      $("req-comments").hidden = true;
      $("result-labels").textContent = "";
      showVa(null);
      showWalk(null);
      showCandidate(null);
      return;
    }
    $("req-title").textContent = "line " + step[LINE];
    showText($("req-text"), step[TEXT]);
    $("req-comments").textContent = step[COMMENTS];
    $("req-comments").hidden = step[COMMENTS] === "";
    var access = step[KIND] === "a", refused = step[KIND] === "r";
    tags.appendChild(el("span", access ? "access" : refused ? "refused" : "maintenance", "tag"));
    if (step[OP] >= 0) tags.appendChild(el("span", "op_type " + step[OP] + " (" + data.ops[step[OP]] + ")", "tag op"));
    if (step[FLAGS] & FAILED) tags.appendChild(el("span", "failed", "tag failed"));
    if (step[FLAGS] & REFUSAL) tags.appendChild(el("span", "refusal", "tag refusal"));
    $("trace").textContent = step[TRACE];
    $("result-title").textContent = access ? "access lines" : refused ? "refused" : "result block";
    $("result").textContent = step[RESULT];
    $("result-labels").textContent = labelSets[step[LABELS]].join("\n");
    $("diag").textContent = step[DIAG];
    $("diag-box").hidden = step[DIAG] === "";
    $("explain").textContent = step[EXPLAIN].map(function (i) { return data.lines[i]; }).join("\n") + "\n";
    showVa(step);
    showWalk(step);
    step[LOOK].forEach(function (slot) { mark(slot, "look"); });
    if (!access) step[STOP].forEach(function (slot) { mark(slot, "stop"); });
    showCandidate(step);
  }

  function render() {
    for (var i = 0; i < cells.length; ++i) {
      if (shown[i] !== cur[i]) {
        cells[i].setAttribute("data-kind", values[cur[i]][0]);
        shown[i] = cur[i];
      }
    }
    marked.forEach(function (m) { cells[m[0]].classList.remove(m[1]); });
    marked = [];
    candMarked.forEach(function (slot) { cells[slot].removeAttribute("data-candidate-raw"); });
    candMarked = [];
    if (pos > 0) {
      for (var k = offsets[pos - 1]; k < offsets[pos]; k += 3) mark(delta[k], "chg");
    }
    candidateEntries().forEach(function (e, slot) {
      cells[slot].setAttribute("data-candidate-raw", values[e[1]][4]);
      candMarked.push(slot);
      mark(slot, "cand-diff");
    });
    showRequest();
    showChanges();
    if (selected >= 0) mark(selected, "sel");
    showEntry();
    slider.value = String(pos);
    $("status").textContent = "request " + pos + " of " + steps.length +
      (data.stopped_at ? " \u2014 ptsim stops at line " + data.stopped_at.line : "");
    var hash = "#line=" + lineAt(pos);
    if (location.hash !== hash) {
      try { history.replaceState(null, "", hash); } catch (e) { location.hash = hash; }
    }
  }

  function moveTo(p) {
    p = Math.max(0, Math.min(steps.length, p));
    while (pos < p) forward(++pos);
    while (pos > p) backward(pos--);
    render();
  }

  function jump(test, what) {
    for (var p = pos + 1; p <= steps.length; ++p) {
      if (test(steps[p - 1])) { moveTo(p); return; }
    }
    $("status").textContent = "no " + what + " after line " + lineAt(pos);
  }

  function fromHash() {
    var m = /^#line=(\d+)$/.exec(location.hash);
    if (m) moveTo(posOfLine(Number(m[1])));
  }

  $("prev").addEventListener("click", function () { moveTo(pos - 1); });
  $("next").addEventListener("click", function () { moveTo(pos + 1); });
  slider.addEventListener("input", function () { moveTo(Number(slider.value)); });
  function goLine() {
    var v = $("goto").value;
    if (/^\d+$/.test(v)) moveTo(posOfLine(Number(v)));
  }
  $("go").addEventListener("click", goLine);
  $("goto").addEventListener("keydown", function (e) { if (e.key === "Enter") goLine(); });
  $("next-failed").addEventListener("click", function () {
    jump(function (s) { return (s[FLAGS] & FAILED) !== 0; }, "failing request");
  });
  $("next-access").addEventListener("click", function () {
    jump(function (s) { return s[KIND] === "a"; }, "access");
  });
  $("next-refusal").addEventListener("click", function () {
    jump(function (s) { return (s[FLAGS] & REFUSAL) !== 0; }, "refusal");
  });
  document.addEventListener("keydown", function (e) {
    var t = e.target;
    if (t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA")) return;
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.key === "ArrowLeft") { moveTo(pos - 1); e.preventDefault(); }
    else if (e.key === "ArrowRight") { moveTo(pos + 1); e.preventDefault(); }
    else if (e.key === "Home") { moveTo(0); e.preventDefault(); }
    else if (e.key === "End") { moveTo(steps.length); e.preventDefault(); }
  });
  window.addEventListener("hashchange", fromHash);
  var picture = $("picture");
  function slotOf(e) {
    var t = e.target;
    return t && t.hasAttribute && t.hasAttribute("data-level") ? cells.indexOf(t) : -1;
  }
  picture.addEventListener("mouseover", function (e) { pointed = slotOf(e); showEntry(); });
  picture.addEventListener("mouseleave", function () { pointed = -1; showEntry(); });
  picture.addEventListener("click", function (e) {
    var s = slotOf(e);
    selected = s === selected ? -1 : s;
    render();
  });

  var legend = $("legend");
  data.legend.forEach(function (k) {
    var row = el("div"), sw = el("span", undefined, "sw");
    sw.style.background = k[2];
    row.setAttribute("data-kind", k[0]);
    row.appendChild(sw);
    row.appendChild(el("b", k[0]));
    row.appendChild(document.createTextNode(": " + k[1]));
    legend.appendChild(row);
  });
  if (cand) {
    $("first-diff").hidden = firstDiffPos() === 0;
    $("first-diff").addEventListener("click", function () { moveTo(firstDiffPos()); });
  }
  if (/^#line=\d+$/.test(location.hash)) fromHash();
  else if (cand && firstDiffPos() > 0) moveTo(firstDiffPos());
  else moveTo(steps.length > 0 ? 1 : 0);
})();
)js";

}  // namespace ptsim::inspect
