#!/usr/bin/env node
// The html report page in a real browser (Debian's chromium, driven by
// playwright-core; no browser is downloaded), for the sample history, a
// generated one and one with hostile names:
//   - it loads with no console error and requests nothing but itself;
//   - every chart draws the series and points its table of figures holds;
//   - every headline figure and table cell equals the json report's (the
//     commits' agent share, which the json form leaves to its records, the
//     csv form's);
//   - a click on the Cost head puts the most costly commit first, and the
//     filter keeps only the rows that hold its text;
//   - at 390 x 844 the page has no horizontal scroll;
//   - hostile names show as text and run nothing.
// Screenshots go to OUT_DIR, for a person to look at.
//
// usage: node report_page_test.js TORVAN SOURCE_DIR HISTORY_GENERATOR OUT_DIR
// (HISTORY_GENERATOR "-": no generated history)
'use strict';

const { chromium } = require('playwright-core');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const [TORVAN, SOURCE_DIR, GENERATOR, OUT_DIR] = process.argv.slice(2);
if (!OUT_DIR) {
  console.error('usage: report_page_test.js TORVAN SOURCE_DIR HISTORY_GENERATOR OUT_DIR');
  process.exit(2);
}

// Browser flags: nothing in the background reaches for a network, and a
// profile of its own. The sandbox stays on unless we run as root, where
// chromium refuses to start with it.
const AS_ROOT = typeof process.getuid === 'function' && process.getuid() === 0;
const FLAGS = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

const GIT_ENV = {
  ...process.env,
  GIT_CONFIG_GLOBAL: '/dev/null', GIT_CONFIG_NOSYSTEM: '1', LC_ALL: 'C',
  GIT_AUTHOR_NAME: 'Sample Author', GIT_AUTHOR_EMAIL: 'author@example.com',
  GIT_COMMITTER_NAME: 'Sample Committer', GIT_COMMITTER_EMAIL: 'committer@example.com',
  GIT_AUTHOR_DATE: '@1700001000 +0000', GIT_COMMITTER_DATE: '@1700001000 +0000',
};

// The hostile names: each would run `window.__pwned = 1` if it were markup.
const HOSTILE_MODEL = '</script><script>window.__pwned=1</script><!--';
const HOSTILE_TOOL = '"><img src=x onerror="window.__pwned=1">';
const HOSTILE_AUTHOR = 'Eve "O\'Hara" &amp; onmouseover=window.__pwned=1';

let passed = 0;
let failed = 0;
function check(ok, what) {
  if (ok) {
    passed += 1;
  } else {
    failed += 1;
    console.log(`FAIL: ${what}`);
  }
}
function same(actual, expected, what) {
  const ok = JSON.stringify(actual) === JSON.stringify(expected);
  check(ok, ok ? what : `${what}\n  got:      ${JSON.stringify(actual)}\n  expected: ${JSON.stringify(expected)}`);
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    if (!path.isAbsolute(dir)) continue;
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch { /* next */ }
    }
  }
  throw new Error('no chromium on PATH: run scripts/install-deps.sh (Debian package chromium), or set CHROMIUM');
}

function run(cmd, args, options = {}) {
  return execFileSync(cmd, args, { env: GIT_ENV, maxBuffer: 1 << 28, ...options }).toString();
}
function git(repo, args, options = {}) {
  return run('git', ['-C', repo, ...args], options).trim();
}

// ---- fixtures ---------------------------------------------------------------

function sampleRepo(dir) {
  run('sh', [path.join(SOURCE_DIR, 'scripts/make-sample-repo.sh'), dir]);
  return dir;
}

function generatedRepo(dir) {
  fs.mkdirSync(dir);
  git(dir, ['init', '-q']);
  const stream = run(GENERATOR, ['150', '3', `${dir}.names`]);
  run('git', ['-C', dir, 'fast-import', '--quiet'], { input: stream });
  git(dir, ['symbolic-ref', 'HEAD', 'refs/heads/main']);
  return dir;
}

// The sample, and on top one checkpoint whose model, tool and skill names are
// markup, linked from a commit whose author's name would leave an attribute.
function hostileRepo(dir) {
  sampleRepo(dir);
  const branch = 'refs/heads/entire/checkpoints/v1';
  const index = `${dir}.index`;
  const env = { ...GIT_ENV, GIT_INDEX_FILE: index };
  git(dir, ['read-tree', branch], { env });
  const put = (file, text) => {
    const blob = run('git', ['-C', dir, 'hash-object', '-w', '--stdin'], { input: text }).trim();
    git(dir, ['update-index', '--add', '--cacheinfo', `100644,${blob},${file}`], { env });
  };
  put('e0/f1a2b3c4d5/0/metadata.json', JSON.stringify({
    checkpoint_id: 'e0f1a2b3c4d5', session_id: 'hostile-session', agent: 'Claude Code',
    model: HOSTILE_MODEL, cli_version: '0.8.1',
    initial_attribution: { agent_lines: 7, human_added: 3, agent_percentage: 70.0 },
    token_usage: { input_tokens: 1000, output_tokens: 500, api_call_count: 3 },
  }));
  put('e0/f1a2b3c4d5/0/full.jsonl', [
    { type: 'assistant', message: { role: 'assistant', content: [
      { type: 'tool_use', id: 't1', name: HOSTILE_TOOL, input: {} },
      { type: 'tool_use', id: 't2', name: 'Skill', input: { skill: 'review\u2028<!--x' } }] } },
  ].map((line) => JSON.stringify(line)).join('\n') + '\n');
  const tree = git(dir, ['write-tree'], { env });
  fs.rmSync(index);
  const tip = git(dir, ['rev-parse', branch]);
  git(dir, ['update-ref', branch, git(dir, ['commit-tree', tree, '-p', tip, '-m', 'Checkpoint'])]);
  const head = git(dir, ['rev-parse', 'HEAD']);
  const commit = git(dir, ['commit-tree', `${head}^{tree}`, '-p', head, '-m',
    'Hostile names\n\nEntire-Checkpoint: e0f1a2b3c4d5'],
  { env: { ...GIT_ENV, GIT_AUTHOR_NAME: HOSTILE_AUTHOR } });
  git(dir, ['update-ref', 'refs/heads/main', commit]);
  return dir;
}

// ---- what the page should say, from the json and csv forms ------------------------

const fmt = (n) => BigInt(n).toString().replace(/\B(?=(\d{3})+(?!\d))/g, ',');
// One decimal as C's printf gives it: an exact tie (76.25) to the even digit,
// where toFixed would round it up.
function pct(v) {
  if (v === null || v === undefined) return '-';
  const tenths = v * 10;
  if (tenths / 10 === v && tenths - Math.floor(tenths) === 0.5) {
    const down = Math.floor(tenths);
    return `${((down % 2 === 0 ? down : down + 1) / 10).toFixed(1)}%`;
  }
  return `${v.toFixed(1)}%`;
}
function dollars(usd) {
  if (usd > 0 && usd < 0.005) return '<$0.01';
  const cents = Math.round(usd * 100);
  return `$${fmt(Math.floor(cents / 100))}.${String(cents % 100).padStart(2, '0')}`;
}
const modelName = (m) => (m === null ? '(none)' : m === '' ? '""' : m);
const inOut = (t) => BigInt(t.input) + BigInt(t.output);

// A cost cell against the dollars it stands for: the same text, or, where the
// page rounds the unrounded sum and the json form a millionth of it, a figure
// within a cent; "unpriced" for null.
function sameCost(actual, usd, what, atLeast = false) {
  if (usd === null) {
    same(actual, 'unpriced', what);
    return;
  }
  const text = actual.replace(/^at least /, '');
  check(atLeast || text === actual, `${what}: "${actual}" says "at least" where every token had a price`);
  if (text === dollars(usd)) {
    check(true, what);
    return;
  }
  const figure = parseFloat(text.replace(/[$,<]/g, ''));
  check(Math.abs(figure - usd) <= 0.0100001, `${what}: "${actual}" for ${usd}`);
}

function parseCsv(text) {
  const rows = [];
  let row = [];
  let cell = '';
  let quoted = false;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { cell += '"'; i += 1; } else if (c === '"') quoted = false; else cell += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') { row.push(cell); cell = ''; } else if (c === '\r') { /* CR LF */ } else if (c === '\n') { row.push(cell); rows.push(row); row = []; cell = ''; } else cell += c;
  }
  const [head, ...body] = rows;
  return body.map((r) => Object.fromEntries(head.map((h, i) => [h, r[i]])));
}

// The agent a checkpoint's cost goes to: its sessions' one agent, else
// several; none without sessions.
function checkpointAgent(checkpoint) {
  const sessions = (checkpoint.part && checkpoint.part.sessions) || [];
  if (sessions.length === 0) return '(no session)';
  return sessions.every((s) => s.agent === sessions[0].agent) ? sessions[0].agent : '(several agents)';
}

function expectHeadline(json, cards) {
  const t = json.totals;
  const expected = {
    input: fmt(t.input), output: fmt(t.output), cache_read: fmt(t.cache_read),
    cache_creation: fmt(t.cache_creation), subagent_tokens: fmt(t.subagent_tokens),
    api_call_count: fmt(t.api_call_count),
    commits_with_record: `${fmt(json.commits_with_record)} of ${fmt(json.commits_scanned)}`,
    agent_percentage: pct(json.attribution.agent_percentage),
    sessions: fmt(json.agents.reduce((n, a) => n + a.sessions, 0)),
    agents: fmt(json.agents.length), authors: fmt(json.authors.length),
  };
  if (json.unpriced && json.unpriced.length > 0) {
    expected.unpriced = fmt(json.unpriced.reduce((n, u) => n + inOut(u.tokens), 0n));
  }
  for (const [key, value] of Object.entries(expected)) same(cards[key], value, `headline ${key}`);
  if (json.cost) sameCost(cards.cost, json.cost.usd, 'headline cost', !json.cost.complete);
  else same(cards.cost, 'not estimated', 'headline cost');
  same(Object.keys(cards).sort(), [...Object.keys(expected), 'cost'].sort(), 'headline figures shown');
}

function expectRows(tables, id, expected, costColumn, costs, atLeast = () => false) {
  const rows = tables[id];
  check(rows !== undefined, `table ${id} is on the page`);
  if (!rows) return;
  same(rows.length, expected.length, `table ${id}: rows`);
  rows.forEach((row, i) => {
    if (costColumn === undefined || costs === undefined) {
      same(row, expected[i], `table ${id} row ${i}`);
      return;
    }
    same(row.filter((_, c) => c !== costColumn), expected[i], `table ${id} row ${i}`);
    sameCost(row[costColumn], costs[i], `table ${id} row ${i} cost`, atLeast(i));
  });
}

function expectTables(json, csv, tables) {
  const priced = Boolean(json.cost);
  const unpricedModels = new Set((json.unpriced || []).map((u) => u.model));
  const costOf = (rows) => (priced ? rows.map((r) => r.cost_usd) : undefined);
  const models = json.models.map((m) => [modelName(m.model), fmt(m.checkpoints), fmt(m.totals.input),
    fmt(m.totals.output), fmt(m.totals.cache_read), fmt(m.totals.cache_creation), fmt(m.totals.api_call_count)]);
  expectRows(tables, 'models', models, priced ? 7 : undefined, costOf(json.models),
    (i) => unpricedModels.has(json.models[i].model));
  if (priced && json.unpriced.length > 0) {
    expectRows(tables, 'unpriced', json.unpriced.map((u) => [modelName(u.model), fmt(u.tokens.input),
      fmt(u.tokens.output), fmt(u.tokens.cache_read), fmt(u.tokens.cache_creation)]));
  }
  expectRows(tables, 'agents', json.agents.map((a) => [a.agent, a.labels.join(', '), fmt(a.sessions),
    fmt(a.totals.input), fmt(a.totals.output), fmt(a.totals.api_call_count), fmt(a.tool_calls)]));
  expectRows(tables, 'authors', json.authors.map((a) => [`${a.name} <${a.email}>`, fmt(a.commits),
    fmt(a.commits_with_record), fmt(a.checkpoints), fmt(inOut(a.totals)), pct(a.attribution.agent_percentage)]),
  priced ? 6 : undefined, costOf(json.authors), () => true);
  expectRows(tables, 'tools', json.tools.map((t) => [t.name, fmt(t.calls)]));
  const own = json.tools.filter((t) => t.product);
  if (own.length > 0) expectRows(tables, 'product-tools', own.map((t) => [t.name, fmt(t.calls)]));
  if (json.skills.length > 0) {
    expectRows(tables, 'skills', json.skills.map((s) => [s.name, fmt(s.checkpoints), s.product ? 'yes' : '']));
  }
  const w = json.without_record;
  expectRows(tables, 'without-record', [['No trailer (commits)', fmt(w.no_trailer)],
    ['Checkpoint not stored here', fmt(w.not_stored_here)], ['Nothing usable', fmt(w.no_usable_telemetry)],
    ['Unreadable', fmt(w.unreadable)]]);
  expectRows(tables, 'share', json.periods.map((p) => [p.period, fmt(p.attribution.agent_lines),
    fmt(p.attribution.total_committed), pct(p.attribution.agent_percentage)]));

  // Cost and tokens by agent: each checkpoint counted once, by its agent.
  const byAgent = new Map();
  for (const commit of json.commits) {
    for (const c of commit.checkpoints) {
      if (!c.record || c.shared_with) continue;
      const name = checkpointAgent(c);
      const row = byAgent.get(name) || { tokens: 0n, usd: 0, any: false, none: false };
      row.tokens += inOut(c.record.tokens);
      if (c.cost_usd === null) row.none = true; else if (c.cost_usd !== undefined) { row.usd += c.cost_usd; row.any = true; }
      byAgent.set(name, row);
    }
  }
  const agentRows = [...byAgent.entries()].sort((a, b) => (a[1].tokens > b[1].tokens ? -1 : a[1].tokens < b[1].tokens ? 1 : 0));
  expectRows(tables, 'agent-cost', agentRows.map(([name, r]) => [name, fmt(r.tokens)]),
    priced ? 2 : undefined, priced ? agentRows.map(([, r]) => (r.any ? r.usd : null)) : undefined,
    (i) => agentRows[i][1].none);

  // Over time: each period's total is the json period's; its series add up to it.
  for (const id of ['cost-over-time-model', 'cost-over-time-agent', 'tokens-over-time-model', 'tokens-over-time-agent']) {
    const cost = id.startsWith('cost');
    if (cost && !priced) continue;
    const rows = tables[id];
    check(rows && rows.length === json.periods.length, `table ${id}: a row per period`);
    (rows || []).forEach((row, i) => {
      const period = json.periods[i];
      same(row[0], period.period, `table ${id} row ${i} period`);
      const total = row[row.length - 1];
      const series = row.slice(1, -1).filter((cell) => cell !== '');
      if (cost) {
        sameCost(total, period.cost_usd, `table ${id} row ${i} total`, true);
        const sum = series.reduce((n, cell) => n + (parseFloat(cell.replace(/^at least |[$,<]/g, '')) || 0), 0);
        check(period.cost_usd === null || Math.abs(sum - period.cost_usd) <= 0.01 * series.length + 1e-9,
          `table ${id} row ${i}: series add up to ${period.cost_usd}, not ${sum}`);
      } else {
        same(total, fmt(inOut(period.totals)), `table ${id} row ${i} total`);
        same(series.reduce((n, cell) => n + BigInt(cell.replace(/,/g, '')), 0n).toString(),
          inOut(period.totals).toString(), `table ${id} row ${i}: series add up`);
      }
    });
  }

  // The commits, in history order.
  const rows = tables.commits || [];
  same(rows.length, json.commits.length, 'commits: a row each');
  json.commits.forEach((commit, i) => {
    const row = rows[i] || [];
    const counted = commit.checkpoints.filter((c) => c.record);
    const agents = [...new Set(counted.flatMap((c) => ((c.part && c.part.sessions) || []).map((s) => s.agent)))];
    const reasons = { no_trailer: 'no trailer', not_stored_here: 'checkpoint not stored here',
      no_usable_telemetry: 'nothing usable', unreadable: 'unreadable' };
    const expected = [commit.commit.slice(0, 12), commit.committed_at || 'undated', commit.author_name,
      agents.join(', ')];
    const share = csv[i].agent_percentage === '' ? '' : pct(parseFloat(csv[i].agent_percentage));
    same(csv[i].commit, commit.commit, `csv row ${i} is the same commit`);
    if (counted.length === 0) {
      expected.push(reasons[commit.reason] || '', '');
    } else {
      expected.push([...new Set(counted.map((c) => modelName(c.record.model)))].join(', '),
        fmt(counted.reduce((n, c) => n + inOut(c.record.tokens), 0n)));
    }
    const cells = priced ? [...row.slice(0, 6), row[7]] : row;
    same(cells, [...expected, counted.length === 0 ? '' : share], `commits row ${i}`);
    if (priced && counted.length > 0) {
      const usd = counted.map((c) => c.cost_usd);
      const pricedUsd = usd.filter((u) => u !== null);
      sameCost(row[6], pricedUsd.length === 0 ? null : pricedUsd.reduce((a, b) => a + b, 0),
        `commits row ${i} cost`, usd.includes(null));
    } else if (priced) {
      same(row[6], '', `commits row ${i} cost`);
    }
  });
}

// ---- in the browser -----------------------------------------------------------

async function openPage(browser, file, viewport, colorScheme = 'light') {
  const context = await browser.newContext({ viewport, colorScheme });
  const page = await context.newPage();
  const trouble = [];
  const url = `file://${file}`;
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') trouble.push(`console ${m.type()}: ${m.text()}`); });
  page.on('pageerror', (e) => trouble.push(`page error: ${e.message}`));
  page.on('request', (r) => { if (r.url() !== url) trouble.push(`request: ${r.url()}`); });
  await page.goto(url, { waitUntil: 'load' });
  return { context, page, trouble };
}

async function pageFacts(page) {
  return page.evaluate(() => {
    const text = (el) => el.textContent.trim();
    const cards = {};
    for (const card of document.querySelectorAll('[data-figure]')) {
      cards[card.dataset.figure] = text(card.querySelector('.value'));
    }
    const tables = {};
    for (const table of document.querySelectorAll('table[data-table]')) {
      tables[table.dataset.table] = [...table.tBodies[0].rows].map((row) => [...row.cells].map(text));
    }
    const charts = [...document.querySelectorAll('svg.chart')].map((svg) => {
      const figures = svg.closest('.pair, .stack').querySelector('table[data-table]');
      const groups = svg.querySelectorAll('g.series');
      return {
        label: svg.getAttribute('aria-label'),
        table: figures.dataset.table,
        series: groups.length,
        points: svg.querySelectorAll('g.series rect, g.series circle').length,
        claimed: [Number(svg.dataset.series), Number(svg.dataset.points)],
        rows: [...figures.tBodies[0].rows].map((row) => [...row.cells].map(text)),
        heads: [...figures.tHead.rows[0].cells].map(text),
      };
    });
    return { cards, tables, charts, pwned: window.__pwned, active: document.querySelectorAll('img, iframe, object, embed, [onerror], [onclick], [onmouseover]').length };
  });
}

// The points a chart's table of figures calls for: stacked charts a bar for
// each figure above zero, bar charts a bar a row (at most 15), the share line
// a point for each period with a share.
function expectedChart(chart) {
  const value = (cell) => parseFloat(cell.replace(/^at least |[$,<%]/g, ''));
  if (chart.table.includes('-over-time-')) {
    const series = chart.heads.length - 2;
    let points = 0;
    for (const row of chart.rows) points += row.slice(1, -1).filter((cell) => value(cell) > 0).length;
    return [series, points];
  }
  if (chart.table === 'share') return [1, chart.rows.filter((row) => row[3] !== '-').length];
  return [1, Math.min(15, chart.rows.length)];
}

async function checkFixture(browser, name, repo, work) {
  const file = path.join(work, `${name}.html`);
  const env = { ...GIT_ENV, XDG_CACHE_HOME: path.join(work, 'cache') };
  run(TORVAN, ['agent', 'report', '--repo', repo, '--utc', '--no-progress', '--format', 'html', '-o', file], { env });
  const html = fs.readFileSync(file, 'utf8');
  const data = JSON.parse(/<script type="application\/json" id="report-data">([^<]*)<\/script>/.exec(html)[1]);
  const json = JSON.parse(run(TORVAN, ['agent', 'report', '--repo', repo, '--utc', '--no-progress', '--format', 'json', '--by', data.period], { env }));
  const csv = parseCsv(run(TORVAN, ['agent', 'report', '--repo', repo, '--utc', '--no-progress', '--format', 'csv'], { env }));
  console.log(`${name}: ${json.commits_scanned} commits, by ${data.period}, ${(html.length / 1024).toFixed(1)} KiB`);

  const wide = await openPage(browser, file, { width: 1280, height: 900 });
  const facts = await pageFacts(wide.page);
  same(wide.trouble, [], `${name}: no console error, no request`);
  expectHeadline(json, facts.cards);
  expectTables(json, csv, facts.tables);
  for (const chart of facts.charts) {
    same([chart.series, chart.points], expectedChart(chart), `${name}: chart "${chart.label}" draws its figures`);
    same(chart.claimed, [chart.series, chart.points], `${name}: chart "${chart.label}" says what it draws`);
  }
  check(facts.charts.length >= (json.cost ? 11 : 9), `${name}: every chart is there (${facts.charts.length})`);
  same([facts.pwned, facts.active], [undefined, 0], `${name}: nothing from the repository runs`);
  await wide.page.screenshot({ path: path.join(OUT_DIR, `${name}-wide.png`), fullPage: true });

  // Sorting by cost (or tokens without cost) by a click: the most first.
  const column = json.cost ? 'Cost' : 'Tokens (in+out)';
  await wide.page.click(`#commits thead button:text-is("${column}")`);
  const order = await wide.page.evaluate((title) => {
    const heads = [...document.querySelectorAll('#commits thead th')].map((th) => th.textContent.replace(/[^\w +()-]/g, '').trim());
    const at = heads.indexOf(title);
    return [...document.querySelectorAll('#commits tbody tr')].map((row) => row.cells[at].textContent);
  }, column);
  const figure = (cell) => { const m = cell.replace(/,/g, '').match(/-?\d+(\.\d+)?/); return m ? parseFloat(m[0]) : -Infinity; };
  const most = Math.max(...order.map(figure));
  check(order.length > 0 && figure(order[0]) === most, `${name}: a click on ${column} puts the most first (${order[0]})`);
  check(order.every((cell, i) => i === 0 || figure(order[i - 1]) >= figure(cell)), `${name}: ${column} sorted most first`);

  // The filter keeps the rows that hold its text.
  const needle = json.commits[json.commits.length - 1].commit.slice(0, 12);
  await wide.page.fill('#commit-filter input', needle);
  const visible = await wide.page.evaluate(() => [...document.querySelectorAll('#commits tbody tr')].filter((r) => !r.hidden).map((r) => r.cells[0].textContent));
  same(visible, [needle], `${name}: the filter keeps the one commit`);
  same(wide.trouble, [], `${name}: no console error after the clicks`);
  await wide.context.close();

  // A phone: no horizontal scroll; and dark.
  const narrow = await openPage(browser, file, { width: 390, height: 844 }, 'dark');
  const widths = await narrow.page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
  check(widths[0] <= widths[1], `${name}: no horizontal scroll at 390 x 844 (${widths[0]} > ${widths[1]})`);
  await narrow.page.screenshot({ path: path.join(OUT_DIR, `${name}-390-dark.png`), fullPage: true });
  same(narrow.trouble, [], `${name}: no console error at 390 x 844`);
  await narrow.context.close();
  return { json, facts };
}

async function main() {
  fs.mkdirSync(OUT_DIR, { recursive: true });
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'torvan-browser-'));
  const profile = path.join(work, 'profile');
  fs.mkdirSync(profile);
  let context;
  try {
    // A persistent context is a fresh profile folder of our own; playwright
    // would turn the sandbox off for every user unless told to keep it.
    context = await chromium.launchPersistentContext(profile, {
      executablePath: findChromium(), headless: true, args: FLAGS, chromiumSandbox: !AS_ROOT,
    });
    const browser = { newContext: async (options) => {
      // Pages of one profile share it; each check gets pages of its own.
      const page = await context.newPage();
      await page.setViewportSize(options.viewport);
      await page.emulateMedia({ colorScheme: options.colorScheme });
      return { newPage: async () => page, close: async () => page.close() };
    } };
    await checkFixture(browser, 'sample', sampleRepo(path.join(work, 'sample')), work);
    if (GENERATOR !== '-') {
      await checkFixture(browser, 'generated', generatedRepo(path.join(work, 'generated')), work);
    }
    const { facts } = await checkFixture(browser, 'hostile', hostileRepo(path.join(work, 'hostile')), work);
    const texts = JSON.stringify(facts.tables);
    for (const name of [HOSTILE_MODEL, HOSTILE_TOOL, HOSTILE_AUTHOR]) {
      check(texts.includes(JSON.stringify(name).slice(1, -1)), `hostile: ${name} shows as text`);
    }
  } finally {
    if (context) await context.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log(`screenshots in ${OUT_DIR}`);
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main().catch((error) => {
  console.error(error);
  console.log(`${passed} passed, ${failed + 1} failed`);
  process.exit(1);
});
