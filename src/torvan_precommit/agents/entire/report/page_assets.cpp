/*
 * Holds the page's CSS and its one script as raw string literals and hands them out as views, so
 * nothing is allocated and the views stay valid for the whole run. The two texts meet the page
 * only through names: the style sheet through classes such as s0 to s9, pick-agent and by-agent,
 * the script through the ids commits, commit-filter and commit-count. Markup and assets must
 * therefore change together. Whatever stands between the raw string delimiters is part of the
 * text, including the line break after the opening one, so even a change of white space gives a
 * different hash.
 */
#include "torvan_precommit/agents/entire/report/page_assets.hpp"

namespace torvan_precommit::agents::entire::report::html {

// Colours are defined once as variables, and the dark scheme only redefines those variables, so a
// new colour needs a value in both blocks. The switch between models and agents works without
// script: the ~ selector reaches only later siblings, so the pick-agent control must stand before
// the by-model and by-agent blocks under the same parent. The print block has to stay last,
// because rules such as .by-agent{display:block} win over the earlier .by-agent{display:none} by
// order alone.
std::string_view page_style() {
    return R"css(
:root{color-scheme:light dark;--bg:#fff;--fg:#1f2328;--muted:#59636e;--line:#d1d9e0;--card:#f6f8fa;
--c0:#4269d0;--c1:#efb118;--c2:#ff725c;--c3:#6cc5b0;--c4:#3ca951;--c5:#ff8ab7;--c6:#a463f2;--c7:#97bbf5;--c8:#9c6b4e;--c9:#9498a0}
@media (prefers-color-scheme:dark){:root{--bg:#0d1117;--fg:#e6edf3;--muted:#9198a1;--line:#3d444d;--card:#151b23;
--c0:#6b8df0;--c1:#f5c542;--c2:#ff8f7c;--c3:#7fd8c3;--c4:#5cc46f;--c5:#ffa3c8;--c6:#b98cf7;--c7:#b3cdf8;--c8:#c08e70;--c9:#b0b4bb}}
*{box-sizing:border-box}
body{margin:0 auto;max-width:76rem;padding:1rem;font:14px/1.45 system-ui,-apple-system,"Segoe UI",sans-serif;background:var(--bg);color:var(--fg)}
h1{font-size:1.5rem;margin:.2rem 0 .5rem}
h2{font-size:1.1rem;margin:2rem 0 .6rem;padding-bottom:.2rem;border-bottom:1px solid var(--line)}
h3{font-size:.95rem;margin:.6rem 0 .3rem}
dl.head{display:grid;grid-template-columns:max-content minmax(0,1fr);gap:.1rem 1rem;margin:0}
dl.head dt{color:var(--muted)}dl.head dd{margin:0;overflow-wrap:anywhere}
.cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(10.5rem,1fr));gap:.5rem}
.card{background:var(--card);border:1px solid var(--line);border-radius:6px;padding:.45rem .7rem}
.card .label{display:block;color:var(--muted);font-size:.8rem}
.card .value{display:block;font-size:1.25rem;font-variant-numeric:tabular-nums;overflow-wrap:anywhere}
.pair{display:grid;grid-template-columns:minmax(0,3fr) minmax(0,2fr);gap:1rem;align-items:start}
.stack>div+div{margin-top:.5rem}
.stack svg.chart{max-width:56rem}
.pair .scroll,.stack .scroll{max-height:28rem;overflow:auto}
@media (max-width:56rem){.pair{grid-template-columns:minmax(0,1fr)}}
.p{white-space:nowrap}
.scroll{overflow-x:auto;max-width:100%}
table{border-collapse:collapse;width:100%;font-variant-numeric:tabular-nums}
th,td{padding:.2rem .45rem;border-bottom:1px solid var(--line);text-align:left;vertical-align:top}
td{overflow-wrap:anywhere}
th.n,td.n{text-align:right;white-space:nowrap}
th button{font:inherit;font-weight:bold;color:inherit;background:none;border:0;padding:0;cursor:pointer}
th[aria-sort=descending] button::after{content:" \2193"}th[aria-sort=ascending] button::after{content:" \2191"}
.muted,td.none{color:var(--muted)}
svg.chart{width:100%;height:auto;display:block}
svg text{fill:var(--muted);font-size:11px}
svg .axis{stroke:var(--line)}
svg .line{fill:none;stroke:var(--c0);stroke-width:2}
.s0{fill:var(--c0)}.s1{fill:var(--c1)}.s2{fill:var(--c2)}.s3{fill:var(--c3)}.s4{fill:var(--c4)}
.s5{fill:var(--c5)}.s6{fill:var(--c6)}.s7{fill:var(--c7)}.s8{fill:var(--c8)}.s9{fill:var(--c9)}
.key{display:inline-block;width:.8em;height:.8em;margin-right:.3em;vertical-align:-.05em}
.key.s0{background:var(--c0)}.key.s1{background:var(--c1)}.key.s2{background:var(--c2)}.key.s3{background:var(--c3)}.key.s4{background:var(--c4)}
.key.s5{background:var(--c5)}.key.s6{background:var(--c6)}.key.s7{background:var(--c7)}.key.s8{background:var(--c8)}.key.s9{background:var(--c9)}
.switch{margin:.2rem 0 .5rem}.switch label{margin-right:1rem}
.by-agent{display:none}
.pick-agent:checked~.by-model{display:none}.pick-agent:checked~.by-agent{display:block}
.filter input{font:inherit;padding:.25rem .4rem;width:min(24rem,100%)}
code{font-size:.92em}
@media print{
body{max-width:none;background:#fff;color:#000;font-size:10pt}
.switch,.filter,.pick-model,.pick-agent{display:none}
.by-agent{display:block}
.pair{grid-template-columns:minmax(0,1fr) minmax(0,1fr)}
section{break-inside:avoid-page}
thead{display:table-header-group}
.scroll,.pair .scroll,.stack .scroll{overflow:visible;max-height:none}
}
)css";
}

// Rows are captured once at load, and both sorting and filtering work on that list. The first
// click on a column sorts numbers (class n) downwards and text upwards, and further clicks reverse
// it; equal keys keep their load order in both directions. A numeric key is the first number once
// commas are gone, so "$1,234.50" sorts as 1234.5 and a cell without digits as -Infinity.
// Filtering only sets hidden, so it survives a sort. A page with the commits table must also have
// commit-filter, with an input inside, and commit-count.
std::string_view page_script() {
    return R"js(
(function () {
  var table = document.getElementById('commits');
  if (!table) return;
  var body = table.tBodies[0];
  var rows = Array.prototype.slice.call(body.rows);
  var heads = table.tHead.rows[0].cells;
  function key(row, col, numeric) {
    var text = row.cells[col].textContent;
    if (!numeric) return text.toLowerCase();
    var m = text.replace(/,/g, '').match(/-?\d+(\.\d+)?/);
    return m ? parseFloat(m[0]) : -Infinity;
  }
  Array.prototype.forEach.call(heads, function (th, col) {
    var button = th.querySelector('button');
    if (!button) return;
    button.addEventListener('click', function () {
      var numeric = th.classList.contains('n');
      var now = th.getAttribute('aria-sort');
      var dir = now ? (now === 'descending' ? 'ascending' : 'descending')
                    : (numeric ? 'descending' : 'ascending');
      Array.prototype.forEach.call(heads, function (h) { h.removeAttribute('aria-sort'); });
      th.setAttribute('aria-sort', dir);
      var sign = dir === 'ascending' ? 1 : -1;
      var keyed = rows.map(function (r, i) { return [key(r, col, numeric), i, r]; });
      keyed.sort(function (a, b) {
        return a[0] < b[0] ? -sign : a[0] > b[0] ? sign : a[1] - b[1];
      });
      var fragment = document.createDocumentFragment();
      keyed.forEach(function (k) { fragment.appendChild(k[2]); });
      body.appendChild(fragment);
    });
  });
  var filter = document.getElementById('commit-filter');
  var count = document.getElementById('commit-count');
  filter.hidden = false;
  filter.querySelector('input').addEventListener('input', function (event) {
    var q = event.target.value.toLowerCase();
    var shown = 0;
    rows.forEach(function (r) {
      var ok = !q || r.textContent.toLowerCase().indexOf(q) >= 0;
      r.hidden = !ok;
      if (ok) shown++;
    });
    count.textContent = shown + ' of ' + rows.length + ' commits';
  });
})();
)js";
}

}  // namespace torvan_precommit::agents::entire::report::html
