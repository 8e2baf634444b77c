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

// Supplies the static text of a page that steps through a replay, to be written in order with
// other text between the pieces. The pieces are tied together by names alone: the script finds
// elements by the ids in the markup and adds classes the style outlines, so a renamed id or class
// must change everywhere. Elements stay open across pieces: the head after kPageHead, then main
// and the right column from kPageControls, of which kPageDetails closes just the column. The style
// and script strings bring no enclosing tags. The script looks up the controls, details, picture
// and data at once, so they must precede it.
inline constexpr const char* kPageHead = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="generator" content="ptsim-inspect html">
)html";

// The order of the last four picture rules matters. A cell can carry several mark classes at once,
// and since the selectors weigh the same, the later rule wins: sel over stop over walk over chg. A
// changed entry that a walk also translated is therefore drawn green at 2px, and turns yellow at
// 3px once selected. These marks set stroke and width but not fill, so they leave a cell's colour
// alone. The request column is fixed at 400px and wraps long text, which keeps the picture from
// shifting sideways as requests of different lengths are shown.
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
#picture rect.chg { stroke: #111; stroke-width: 1.5px; }
#picture rect.walk { stroke: #0a8f3c; stroke-width: 2px; }
#picture rect.stop { stroke: #c00; stroke-width: 2.5px; }
#picture rect.sel { stroke: #e0b000; stroke-width: 3px; }
)css";

inline constexpr const char* kPageControls = R"html(<nav id="controls">
<button id="prev" title="previous request (left arrow)">&#9664; previous</button>
<input id="slider" type="range" min="0" max="0" value="0" aria-label="request">
<button id="next" title="next request (right arrow)">next &#9654;</button>
<label>line <input id="goto" type="number" min="0" step="1"></label>
<button id="go">go</button>
<button id="next-failed">next failing</button>
<button id="next-access">next access</button>
<button id="next-refusal">next refusal</button>
<span id="status"></span>
</nav>
<main>
<section id="request" data-line="0">
<h2 id="req-title"></h2>
<div><code id="req-text"></code></div>
<div id="req-tags"></div>
<div id="walk-box"><h3>pages walked</h3>
<div class="hint">outlined in the tables: green a page translated, red where the walk stopped</div>
<div id="walk"></div></div>
<h3>trace</h3>
<pre id="trace"></pre>
<h3 id="result-title">result</h3>
<pre id="result"></pre>
<div id="diag-box"><h3>diagnostics</h3><pre id="diag"></pre></div>
</section>
<div id="right">
)html";

// Below the picture: the entry pointed at and the entries the request changed.
inline constexpr const char* kPageDetails = R"html(<h3>entry</h3>
<div id="entry"></div>
<h3>changed entries</h3>
<div id="changes"></div>
</div>
)html";

// Slot numbers index cells directly, so the picture's rects must stand in slot order: process
// times perProcess plus the entry's index. Offsets count numbers in delta, not triples, and need
// one more element than steps. Backward undoes triples last to first because a request may change
// a slot twice: after 1 to 2 and 2 to 3, it restores 2, then 1; the other order would leave 2.
// moveTo applies every step between before one render, which repaints just cells whose value id
// changed. posOfLine rounds mid up, since lo = mid would otherwise loop forever at lo 0, hi 1.
inline constexpr const char* kPageScript = R"js((function () {
  "use strict";
  var data = JSON.parse(document.getElementById("ptsim-data").textContent);
  var cells = Array.prototype.slice.call(document.querySelectorAll("#picture rect[data-level]"));
  var perProcess = data.slots.length;
  var values = data.values, steps = data.steps;
  var delta = Int32Array.from(data.delta), offsets = Int32Array.from(data.offsets);
  var LINE = 0, KIND = 1, TEXT = 2, TRACE = 3, RESULT = 4, DIAG = 5, FLAGS = 6, WALK = 7;
  var FAILED = 1, REFUSAL = 2;

  var cur = new Int32Array(cells.length);      // value id of each slot at pos
  var shown = new Int32Array(cells.length).fill(-1);  // value id each cell shows
  for (var b = 0; b < data.base.length; b += 2) cur[data.base[b]] = data.base[b + 1];
  var pos = 0;        // 0: before the page's first request; p: after steps[p - 1]
  var marked = [];    // cells carrying a mark class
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

  function showEntry() {
    var slot = pointed >= 0 ? pointed : selected;
    var box = $("entry");
    box.textContent = "";
    if (slot < 0) {
      box.appendChild(el("span", "point at or click a cell to see its entry"));
      return;
    }
    box.appendChild(entryTable([[slot, cur[slot]]]));
  }

  function showChanges() {
    var box = $("changes");
    box.textContent = "";
    if (pos === 0) return;
    var rows = [];
    var limit = 24;
    for (var k = offsets[pos - 1]; k < offsets[pos]; k += 3) {
      if (rows.length < 2 * limit) {
        rows.push([delta[k], delta[k + 1], "before"]);
        rows.push([delta[k], delta[k + 2], "after"]);
      }
    }
    var n = (offsets[pos] - offsets[pos - 1]) / 3;
    if (n === 0) { box.appendChild(el("span", "none")); return; }
    box.appendChild(entryTable(rows, ""));
    if (n > limit) {
      box.appendChild(el("div", "and " + (n - limit) + " more, outlined in the tables"));
    }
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
      showWalk(null);
      return;
    }
    $("req-title").textContent = "line " + step[LINE];
    $("req-text").textContent = step[TEXT];
    var access = step[KIND] === "a", refused = step[KIND] === "r";
    tags.appendChild(el("span", access ? "access" : refused ? "refused" : "maintenance", "tag"));
    if (step[FLAGS] & FAILED) tags.appendChild(el("span", "failed", "tag failed"));
    if (step[FLAGS] & REFUSAL) tags.appendChild(el("span", "refusal", "tag refusal"));
    $("trace").textContent = step[TRACE];
    $("result-title").textContent = access ? "access lines" : refused ? "refused" : "result block";
    $("result").textContent = step[RESULT];
    $("diag").textContent = step[DIAG];
    $("diag-box").hidden = step[DIAG] === "";
    showWalk(step);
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
    if (pos > 0) {
      for (var k = offsets[pos - 1]; k < offsets[pos]; k += 3) mark(delta[k], "chg");
    }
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

  if (/^#line=\d+$/.test(location.hash)) fromHash(); else moveTo(steps.length > 0 ? 1 : 0);
})();
)js";

}  // namespace ptsim::inspect
