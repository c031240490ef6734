#!/usr/bin/env node
// Writes what every real session under the realdata folder costs by the price
// package's own calculator, request by request: the independent reference the
// report's tests compare with (layout in tests/report/data/README.md).
//
//   node scripts/expected-costs.mjs VERSION REALDATA_DIR [OUT_DIR]
//
// @pydantic/genai-prices VERSION (MIT) is installed with npm into a temporary
// folder and its calcPrice prices each request by the request's model, time
// and usage. The checkpoints come from entire-sample.bundle, fetched with git
// into a temporary repository with every ref as it was; the files under
// agents/ and transcripts/ are sessions of their own. Only usage, model and
// time fields of a transcript are read, never message text.
//
// Writes OUT_DIR/expected_costs.json and OUT_DIR/price_cases.json (default
// tests/report/data).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import vm from 'node:vm';
import { packageUsage, requestsOf, sniff } from './transcript-requests.mjs';
import { syntheticCases } from './price-cases.mjs';

const [version, realdata, outArg] = process.argv.slice(2);
if (!version || !/^\d+\.\d+\.\d+$/.test(version) || !realdata) {
    console.error('usage: expected-costs.mjs VERSION REALDATA_DIR [OUT_DIR]');
    process.exit(2);
}
const here = path.dirname(new URL(import.meta.url).pathname);
const outDir = outArg ?? path.join(here, '..', 'tests', 'report', 'data');

async function main() {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'expected-costs-'));
    try {
        execFileSync('npm', ['install', '--prefix', work, '--no-save', '--ignore-scripts', '--no-audit', '--no-fund',
            `@pydantic/genai-prices@${version}`], { stdio: ['ignore', 'ignore', 'inherit'] });
        const root = path.join(work, 'node_modules', '@pydantic', 'genai-prices');
        const installed = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8')).version;
        const { calcPrice } = await import(pathToFileURL(path.join(root, 'dist', 'index.js')).href);
        console.warn = () => {};  // the package warns about price keys of no token kind

        const price = makePricer(calcPrice, providersOf(path.join(root, 'dist', 'index.js')));
        const repo = path.join(work, 'sample');
        git(work, ['init', '-q', repo]);
        git(repo, ['fetch', '-q', path.join(realdata, 'entire-sample.bundle'), '+refs/*:refs/*']);

        const checkpoints = readCheckpoints(repo).map((c) => priceCheckpoint(c, price));
        const standalone = standaloneFiles(realdata).map((f) => priceSession(f.name, f.text, null, 0, price));
        const sum = (list, key) => round(list.reduce((n, x) => n + x[key], 0));
        const expected = {
            source: '@pydantic/genai-prices',
            source_version: installed,
            made_by: 'scripts/expected-costs.mjs',
            checkpoints,
            sessions: standalone,
            totals: {
                checkpoints_usd: sum(checkpoints, 'usd'),
                sessions_usd: sum(standalone, 'usd'),
            },
        };
        const cases = {
            source: '@pydantic/genai-prices',
            source_version: installed,
            made_by: 'scripts/price-cases.mjs',
            cases: syntheticCases(price),
        };
        fs.mkdirSync(outDir, { recursive: true });
        fs.writeFileSync(path.join(outDir, 'expected_costs.json'), JSON.stringify(expected, null, 1) + '\n');
        fs.writeFileSync(path.join(outDir, 'price_cases.json'), JSON.stringify(cases, null, 1) + '\n');
        console.error(`${checkpoints.length} checkpoints ($${expected.totals.checkpoints_usd}), ${standalone.length} sessions ` +
            `($${expected.totals.sessions_usd}), ${cases.cases.length} cases by @pydantic/genai-prices ${installed} in ${outDir}`);
    } finally {
        fs.rmSync(work, { recursive: true, force: true });
    }
}

function git(cwd, args) {
    return execFileSync('git', ['-c', 'core.hooksPath=/dev/null', ...args], { cwd, maxBuffer: 1 << 30, stdio: ['ignore', 'pipe', 'ignore'] });
}

function round(usd) {
    return Math.round(usd * 1e10) / 1e10;
}

// Prices one request the way the package does when asked by model name, or,
// when that finds nothing, told the first provider (in the package's order)
// whose own models list the name (docs/prices.md, matching step 5). null
// when the package knows no price.
function makePricer(calcPrice, providers) {
    return (model, usage, time) => {
        if (!model) return null;
        const when = { timestamp: new Date(time) };
        const direct = calcPrice(usage, model, when);
        if (direct) return { usd: direct.total_price, provider: direct.provider.id, model: direct.model.id };
        for (const provider of providers) {
            const told = calcPrice(usage, model, { ...when, providerId: provider.id });
            if (told && told.provider.id === provider.id && provider.models.includes(told.model.id)) {
                return { usd: told.total_price, provider: told.provider.id, model: told.model.id };
            }
        }
        return null;
    };
}

// The package's providers in its order, with their own model ids, read from
// the data literal at the top of its dist/index.js.
function providersOf(indexJs) {
    const source = fs.readFileSync(indexJs, 'utf8');
    const end = source.indexOf('\n], ');
    if (!source.startsWith('const W = [') || end < 0) throw new Error('unknown layout of dist/index.js');
    const data = vm.runInNewContext('(' + source.slice('const W = '.length, end + 2) + ')', Object.create(null), { timeout: 10000 });
    return data.map((p) => ({ id: p.id, models: p.models.map((m) => m.id) }));
}

function readCheckpoints(repo) {
    const found = [];
    const branch = 'refs/heads/entire/checkpoints/v1';
    const files = git(repo, ['ls-tree', '-r', '--name-only', branch]).toString().split('\n');
    for (const file of files) {
        const m = /^([0-9a-f]{2})\/([0-9a-z]+)\/metadata\.json$/.exec(file);
        if (m) found.push({ id: m[1] + m[2], tree: `${branch}:${m[1]}/${m[2]}/` });
    }
    const refs = git(repo, ['for-each-ref', '--format=%(refname)', 'refs/entire/checkpoints/']).toString().split('\n');
    for (const ref of refs) {
        const m = /^refs\/entire\/checkpoints\/([0-9A-Za-z]{2})\/([0-9A-Za-z]+)$/.exec(ref);
        if (m && !found.some((c) => c.id === m[2])) found.push({ id: m[2], tree: `${ref}:` });
    }
    return found.map((c) => ({ ...c, repo })).sort((a, b) => a.id.localeCompare(b.id));
}

function show(repo, object) {
    try {
        return git(repo, ['show', object]).toString('utf8');
    } catch {
        return null;
    }
}

// A session's transcript as Entire stores it: full.jsonl, then any chunks
// full.jsonl.001, ... joined with one line break.
function transcriptOf(repo, folder) {
    const first = show(repo, `${folder}full.jsonl`);
    if (first === null) return null;
    const parts = [first];
    for (let i = 1; ; i++) {
        const next = show(repo, `${folder}full.jsonl.${String(i).padStart(3, '0')}`);
        if (next === null) break;
        parts.push(next);
    }
    return parts.join('\n');
}

function partStart(metadata) {
    for (const key of ['checkpoint_transcript_start', 'transcript_lines_at_start']) {
        const value = metadata?.[key];
        if (Number.isInteger(value)) return Math.max(0, value);
    }
    return 0;
}

function priceCheckpoint(checkpoint, price) {
    const { repo, id, tree } = checkpoint;
    const metadata = JSON.parse(show(repo, `${tree}metadata.json`));
    const listing = git(repo, ['ls-tree', '--name-only', tree]).toString().split('\n');
    const folders = listing.filter((name) => /^\d+$/.test(name)).sort((a, b) => Number(a) - Number(b));
    const sessions = [];
    for (const folder of folders) {
        const sessionMetadata = JSON.parse(show(repo, `${tree}${folder}/metadata.json`) ?? 'null');
        const text = transcriptOf(repo, `${tree}${folder}/`);
        sessions.push(priceSession(folder, text ?? '', sessionMetadata, partStart(sessionMetadata), price));
    }
    const entire = entireTokens(metadata?.token_usage);
    const requestTokens = addTokens(sessions.map((s) => s.request_tokens));
    return {
        checkpoint_id: id,
        usd: round(sessions.reduce((n, s) => n + s.usd, 0)),
        entire_tokens: entire,
        request_tokens: requestTokens,
        sessions,
    };
}

const TOKEN_KEYS = ['input', 'cache_write', 'cache_write_1h', 'cache_read', 'output'];

function addTokens(list) {
    const sum = Object.fromEntries(TOKEN_KEYS.map((k) => [k, 0]));
    sum.requests = 0;
    for (const t of list) for (const k of Object.keys(sum)) sum[k] += t[k] ?? 0;
    return sum;
}

// Entire's figures, in its own terms (input without cache).
function entireTokens(usage) {
    if (!usage) return null;
    return {
        input: usage.input_tokens ?? 0,
        cache_write: usage.cache_creation_tokens ?? 0,
        cache_read: usage.cache_read_tokens ?? 0,
        output: usage.output_tokens ?? 0,
        api_call_count: usage.api_call_count ?? 0,
    };
}

// One session: its requests from the part of the transcript, else (an agent
// that writes no usage per request) Entire's figures by the session's model.
function priceSession(name, text, metadata, start, price) {
    const agent = sniff(text);
    const sessionModel = typeof metadata?.model === 'string' && metadata.model !== '' ? metadata.model : null;
    const { requests, perRequest, summary } = requestsOf(agent, text, start, sessionModel);
    const result = { session: name, agent, part_start: start, basis: perRequest ? 'requests' : 'session',
        usd: 0, unpriced_tokens: 0, request_tokens: null, entire_tokens: entireTokens(metadata?.token_usage), by_model: [] };
    const byModel = new Map();
    const add = (model, r, priced) => {
        const key = model ?? '';
        if (!byModel.has(key)) byModel.set(key, { model: model, priced_as: priced ? `${priced.provider}/${priced.model}` : null, requests: 0, usd: 0, tokens: addTokens([]) });
        const entry = byModel.get(key);
        entry.requests++;
        entry.usd += priced ? priced.usd : 0;
        for (const k of TOKEN_KEYS) entry.tokens[k] += r[k] ?? 0;
    };
    if (perRequest) {
        for (const r of requests) {
            const priced = price(r.model, packageUsage(r), r.time);
            if (priced) result.usd += priced.usd;
            else result.unpriced_tokens += r.input + r.output;
            add(r.model, r, priced);
        }
        result.request_tokens = addTokens(requests.map((r) => ({ ...r, requests: 1 })));
    } else if (result.entire_tokens) {
        const e = result.entire_tokens;
        const r = { input: e.input + e.cache_write + e.cache_read, cache_write: e.cache_write, cache_read: e.cache_read, output: e.output };
        const model = sessionModel;
        const time = metadata?.created_at ?? new Date().toISOString();
        const priced = price(model, packageUsage(r), time);
        if (priced) result.usd += priced.usd;
        else result.unpriced_tokens += r.input + r.output;
        add(model, r, priced);
    } else if (summary) {
        // A file of its own with no Entire figures: the agent's own per-model totals.
        result.basis = 'session_summary';
        for (const r of summary) {
            const priced = price(r.model, packageUsage(r), r.time);
            if (priced) result.usd += priced.usd;
            else result.unpriced_tokens += r.input + r.output;
            add(r.model, r, priced);
        }
    }
    result.usd = round(result.usd);
    result.by_model = [...byModel.values()].map((m) => ({ ...m, usd: round(m.usd) }));
    return result;
}

function standaloneFiles(realdata) {
    const files = [];
    const walk = (dir) => {
        for (const entry of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
            const full = path.join(dir, entry.name);
            if (entry.isDirectory()) {
                if (entry.name !== 'compact') walk(full);  // compact/ repeats sessions of codex/ and claude-code/
            } else if (/\.(jsonl|json)$/.test(entry.name)) {
                files.push({ name: path.relative(realdata, full), text: fs.readFileSync(full, 'utf8') });
            }
        }
    };
    walk(path.join(realdata, 'agents'));
    walk(path.join(realdata, 'transcripts'));
    return files;
}

await main();
