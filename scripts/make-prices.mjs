#!/usr/bin/env node
// Turns one version of the npm package @pydantic/genai-prices (MIT) into
// share/torvan/prices.json, the price table `torvan agent report` ships with
// (the layout is described in docs/prices.md).
//
//   node scripts/make-prices.mjs VERSION [OUT]
//
// The package is fetched with `npm pack` into a temporary folder. Its price
// data (the provider list at the top of dist/index.js) is read as a plain
// literal in an empty sandbox; the whole table is kept: every provider in the
// package's order, each provider's models in match order, every match rule,
// every price key, tiers, dated and time-of-day prices, and $0 models.
//
// Two things are rewritten so that the reader needs no JavaScript semantics:
// string literals of match rules are lower-cased (the package compares both
// sides lower-cased), and a regular expression that opens with a negative
// look-ahead, `^(?!A)B`, becomes `{"and": [{"not": {"regex": "^(?:A)"}},
// {"regex": "^(?:B)"}]}`, so that every pattern runs in a linear-time engine.
// Any other construct such an engine lacks stops the conversion.
//
// Before writing, the converted table is checked against the package itself:
// the package ships no test data, so every name its data holds (model ids and
// every literal of every rule, with their compact-date forms) is looked up by
// the package's own calcPrice and by the small matcher below over the
// converted table, and both must pick the same provider and model and the
// same price at several times of day and dates.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { findModel, priceRequest } from './prices-matcher.mjs';

const version = process.argv[2];
if (!version || !/^\d+\.\d+\.\d+$/.test(version)) {
    console.error('usage: make-prices.mjs VERSION [OUT]   (VERSION such as 0.1.13)');
    process.exit(2);
}
const here = path.dirname(new URL(import.meta.url).pathname);
const out = process.argv[3] ?? path.join(here, '..', 'share', 'torvan', 'prices.json');

async function main() {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'genai-prices-'));
    try {
        execFileSync('npm', ['pack', `@pydantic/genai-prices@${version}`, '--pack-destination', work], { stdio: ['ignore', 'ignore', 'inherit'] });
        const tarball = fs.readdirSync(work).find((name) => name.endsWith('.tgz'));
        execFileSync('tar', ['-xzf', path.join(work, tarball), '-C', work]);
        const pkg = JSON.parse(fs.readFileSync(path.join(work, 'package', 'package.json'), 'utf8'));
        const index = path.join(work, 'package', 'dist', 'index.js');
        const source = fs.readFileSync(index, 'utf8');
        const head = 'const W = [';
        const end = source.indexOf('\n], ');
        if (!source.startsWith(head) || end < 0) {
            throw new Error('dist/index.js does not begin with the provider list; the layout of this version is not known');
        }
        const providers = vm.runInNewContext('(' + source.slice(head.length - 1, end + 2) + ')', Object.create(null), { timeout: 10000 });

        const table = {
            format: 'torvan-prices/2',
            source: '@pydantic/genai-prices',
            source_url: 'https://www.npmjs.com/package/@pydantic/genai-prices',
            source_version: pkg.version,
            generated: new Date().toISOString().slice(0, 10),
            licence: `${pkg.license}; see prices-LICENSE beside this file`,
            currency: 'USD',
            providers: providers.map(convertProvider),
        };

        const { calcPrice } = await import(index);
        const checked = selfCheck(table, providers, calcPrice);

        fs.writeFileSync(out, JSON.stringify(table, null, 1) + '\n');
        fs.writeFileSync(path.join(path.dirname(out), 'prices-LICENSE'),
            `The price data in prices.json is taken from the npm package @pydantic/genai-prices,\nversion ${pkg.version}, under this licence:\n\n` +
            fs.readFileSync(path.join(work, 'package', 'LICENSE'), 'utf8'));
        const models = table.providers.reduce((n, p) => n + p.models.length, 0);
        console.error(`${table.providers.length} providers, ${models} models from @pydantic/genai-prices ${pkg.version} written to ${out}`);
        console.error(`self-check: ${checked.names} names, ${checked.package} priced as the package prices them, ` +
            `${checked.other_provider} found only with their provider named, ${checked.unpriced} unpriced by both`);
    } finally {
        fs.rmSync(work, { recursive: true, force: true });
    }
}

function convertProvider(provider) {
    return {
        id: provider.id,
        name: provider.name,
        model_match: provider.model_match ? convertRule(provider.model_match) : null,
        provider_match: provider.provider_match ? convertRule(provider.provider_match) : null,
        fallback_model_providers: provider.fallback_model_providers ?? [],
        models: provider.models.map((model) => ({
            id: model.id,
            match: convertRule(model.match),
            prices: convertPrices(model),
        })),
    };
}

const LITERALS = ['equals', 'starts_with', 'ends_with', 'contains'];

function convertRule(rule) {
    const kinds = Object.keys(rule);
    if (kinds.length !== 1) {
        throw new Error(`a match rule with ${kinds.length} kinds: ${JSON.stringify(rule)}`);
    }
    const [kind] = kinds;
    if (LITERALS.includes(kind)) {
        return { [kind]: rule[kind].toLowerCase() };
    }
    if (kind === 'and' || kind === 'or') {
        return { [kind]: rule[kind].map(convertRule) };
    }
    if (kind === 'regex') {
        return convertRegex(rule.regex);
    }
    throw new Error(`unknown match rule ${JSON.stringify(rule)}`);
}

// `^(?!A)B` holds when A does not match at the start and B does; B is kept
// whole only when it has no top-level alternation (else `^` would bind to its
// first branch alone).
function convertRegex(pattern) {
    new RegExp(pattern);  // throws on a pattern the package could not run either
    if (pattern.startsWith('^(?!')) {
        const close = closingParen(pattern, 1);
        const inner = pattern.slice(4, close);
        const rest = pattern.slice(close + 1);
        if (topLevelBar(rest)) {
            throw new Error(`look-ahead before a top-level alternation: ${pattern}`);
        }
        const not = { not: plainRegex('^(?:' + inner + ')') };
        return rest === '' ? not : { and: [not, plainRegex('^(?:' + rest + ')')] };
    }
    return plainRegex(pattern);
}

function plainRegex(pattern) {
    if (/\(\?<?[=!]|\\[1-9]|\\k<|\(\?<[A-Za-z]/.test(pattern)) {
        throw new Error(`a pattern a linear-time engine cannot run: ${pattern}`);
    }
    return { regex: pattern };
}

function closingParen(text, open) {
    let depth = 0;
    for (let i = open; i < text.length; i++) {
        if (text[i] === '\\') {
            i++;
        } else if (text[i] === '[') {
            for (i++; i < text.length && text[i] !== ']'; i++) {
                if (text[i] === '\\') i++;
            }
        } else if (text[i] === '(') {
            depth++;
        } else if (text[i] === ')' && --depth === 0) {
            return i;
        }
    }
    throw new Error(`unbalanced pattern: ${text}`);
}

function topLevelBar(text) {
    let depth = 0;
    for (let i = 0; i < text.length; i++) {
        if (text[i] === '\\') {
            i++;
        } else if (text[i] === '[') {
            for (i++; i < text.length && text[i] !== ']'; i++) {
                if (text[i] === '\\') i++;
            }
        } else if (text[i] === '(') {
            depth++;
        } else if (text[i] === ')') {
            depth--;
        } else if (text[i] === '|' && depth === 0) {
            return true;
        }
    }
    return false;
}

// The model's prices as a list in the package's order: the first entry is
// the default, a later one wins when its condition holds (see docs/prices.md).
function convertPrices(model) {
    const list = Array.isArray(model.prices) ? model.prices : [{ prices: model.prices }];
    return list.map((entry) => ({ when: convertConstraint(entry.constraint), prices: convertPriceSet(entry.prices) }));
}

function convertConstraint(constraint) {
    if (constraint === undefined || constraint === null) {
        return null;
    }
    const type = constraint.type ?? ('start_date' in constraint ? 'start_date' : 'time_of_date');
    if (type === 'start_date') {
        if (!/^\d{4}-\d{2}-\d{2}$/.test(constraint.start_date)) {
            throw new Error(`start date ${constraint.start_date}`);
        }
        return { start_date: constraint.start_date };
    }
    if (type === 'time_of_date') {
        return { start_second: utcSecond(constraint.start_time), end_second: utcSecond(constraint.end_time) };
    }
    throw new Error(`unknown price constraint ${JSON.stringify(constraint)}`);
}

// Seconds after 00:00 UTC of a time such as "00:30:00Z" or "08:30:00+08:00".
function utcSecond(text) {
    const m = /^(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(Z|([+-])(\d{2}):(\d{2}))$/.exec(text);
    if (!m || Number(m[1]) > 23 || Number(m[2]) > 59 || Number(m[3]) > 59) {
        throw new Error(`time of day ${text}`);
    }
    const local = Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]) + Number(`0.${m[4] ?? ''}`);
    const offset = m[5] === 'Z' ? 0 : (m[6] === '+' ? 1 : -1) * (Number(m[7]) * 60 + Number(m[8])) * 60;
    return (local - offset + 86400) % 86400;
}

function convertPriceSet(prices) {
    const set = {};
    for (const [key, value] of Object.entries(prices)) {
        if (value === undefined || value === null) {
            continue;
        }
        if (typeof value === 'number') {
            set[key] = value;
        } else if (typeof value.base === 'number' && Array.isArray(value.tiers)) {
            const tiers = value.tiers.map((t) => ({ start: t.start, price: t.price })).sort((a, b) => a.start - b.start);
            set[key] = { base: value.base, tiers };
        } else {
            throw new Error(`price ${key} ${JSON.stringify(value)}`);
        }
    }
    return set;
}

// Every name the package's data holds, and the compact-date form of each
// (claude-x-2025-01-01 as claude-x-20250101), which exercises the retry.
function namesOf(providers) {
    const names = new Set();
    const walk = (rule) => {
        for (const [kind, value] of Object.entries(rule)) {
            if (kind === 'and' || kind === 'or') value.forEach(walk);
            else if (LITERALS.includes(kind)) names.add(value);
        }
    };
    for (const provider of providers) {
        if (provider.model_match) walk(provider.model_match);
        for (const model of provider.models) {
            names.add(model.id);
            walk(model.match);
        }
    }
    for (const name of [...names]) {
        const compact = name.replace(/-(20\d\d)-(\d\d)-(\d\d)(?=-|:|$)/g, '-$1$2$3');
        if (compact !== name) names.add(compact);
    }
    // Names seen in real agent sessions that exercise the rarer rules.
    for (const name of ['us.anthropic.claude-sonnet-4-5-20250929-v1:0', 'models/gemini-2.0-flash-001',
        'gemini-2.5-pro-preview-06-05', 'gemini-2.5-pro-preview-tts', 'mistral/mistral-large', 'o3-mini',
        ' Claude-Opus-4-5-20251101 ', 'glm-4.5-air', 'minimax-m2', 'claude-v2', 'gpt-5-codex']) {
        names.add(name);
    }
    return [...names].filter((name) => name.trim() !== '');
}

const TIMES = ['2025-03-01T00:10:00Z', '2025-06-15T02:00:00Z', '2026-03-20T12:00:00Z', '2026-08-20T07:30:00Z',
    '2026-09-15T16:30:00Z', '2027-01-02T20:00:00Z'];
const USAGES = [
    { input_tokens: 1200, cache_read_tokens: 300, cache_write_tokens: 200, output_tokens: 400 },
    { input_tokens: 300000, cache_read_tokens: 150000, cache_write_tokens: 20000, cache_write_1h_tokens: 5000, output_tokens: 9000 },
];

function selfCheck(table, providers, calcPrice) {
    const counts = { names: 0, package: 0, other_provider: 0, unpriced: 0 };
    const failures = [];
    const quiet = console.warn;
    console.warn = () => {};  // the package warns about price keys of no token kind
    try {
        for (const name of namesOf(providers)) {
            counts.names++;
            const ours = findModel(table, name);
            const theirs = calcPrice(USAGES[0], name, { timestamp: new Date(TIMES[0]) });
            let provider;
            if (theirs) {
                counts.package++;
                provider = undefined;
                if (!ours || ours.provider.id !== theirs.provider.id || ours.model.id !== theirs.model.id) {
                    failures.push(`${name}: package ${theirs.provider.id}/${theirs.model.id}, table ${ours ? ours.provider.id + '/' + ours.model.id : 'none'}`);
                    continue;
                }
            } else if (ours) {
                // No provider claims the name by its model_match: the table looks
                // in every provider in order; the package must agree once told
                // which provider that is.
                counts.other_provider++;
                provider = ours.provider.id;
                const told = calcPrice(USAGES[0], name, { providerId: provider, timestamp: new Date(TIMES[0]) });
                if (!told || told.model.id !== ours.model.id) {
                    failures.push(`${name}: table ${provider}/${ours.model.id}, package told ${provider}: ${told ? told.model.id : 'none'}`);
                    continue;
                }
            } else {
                counts.unpriced++;
                continue;
            }
            for (const time of TIMES) {
                for (const usage of USAGES) {
                    const expected = calcPrice(usage, name, { providerId: provider, timestamp: new Date(time) }).total_price;
                    const got = priceRequest(ours.model, usage, new Date(time));
                    if (Math.abs(got - expected) > 1e-9 * Math.max(1, expected)) {
                        failures.push(`${name} at ${time}: package $${expected}, table $${got}`);
                    }
                }
            }
        }
    } finally {
        console.warn = quiet;
    }
    if (failures.length) {
        throw new Error(`the converted table disagrees with the package on ${failures.length} names:\n  ${failures.slice(0, 40).join('\n  ')}`);
    }
    return counts;
}

await main();
