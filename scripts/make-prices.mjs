#!/usr/bin/env node
// Turns one version of the npm package @pydantic/genai-prices (MIT) into
// share/torvan/prices.json, the price table `torvan agent report` ships with.
//
//   node scripts/make-prices.mjs VERSION [OUT]
//
// The package is fetched with `npm pack` into a temporary folder; its price
// data (the provider list at the top of dist/index.js) is evaluated as a plain
// literal in an empty sandbox, never run as the package's code. Only the
// providers that make the models coding agents use are kept, in this order, so
// that a name two of them list goes to the first; for each model its exact
// names and name prefixes, and its standard per-million-token prices with the
// dates they took effect. Batch, service-tier and time-of-day variants and
// prices by prompt size above the first tier are left out: a checkpoint's
// figures are sums over many requests of unknown size.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';

const PROVIDERS = ['anthropic', 'openai', 'google', 'deepseek', 'mistral', 'x-ai', 'moonshotai', 'zai'];
const KEYS = { input_mtok: 'input', cache_write_mtok: 'cache_write', cache_read_mtok: 'cache_read', output_mtok: 'output' };

const version = process.argv[2];
if (!version || !/^\d+\.\d+\.\d+$/.test(version)) {
    console.error('usage: make-prices.mjs VERSION [OUT]   (VERSION such as 0.1.13)');
    process.exit(2);
}
const here = path.dirname(new URL(import.meta.url).pathname);
const out = process.argv[3] ?? path.join(here, '..', 'share', 'torvan', 'prices.json');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'genai-prices-'));
try {
    execFileSync('npm', ['pack', `@pydantic/genai-prices@${version}`, '--pack-destination', work], { stdio: ['ignore', 'ignore', 'inherit'] });
    const tarball = fs.readdirSync(work).find((name) => name.endsWith('.tgz'));
    execFileSync('tar', ['-xzf', path.join(work, tarball), '-C', work]);
    const pkg = JSON.parse(fs.readFileSync(path.join(work, 'package', 'package.json'), 'utf8'));
    const source = fs.readFileSync(path.join(work, 'package', 'dist', 'index.js'), 'utf8');
    const head = 'const W = [';
    const start = source.indexOf(head);
    const end = source.indexOf('\n], ');
    if (start !== 0 || end < 0) {
        throw new Error('dist/index.js does not begin with the provider list; the layout of this version is not known');
    }
    const providers = vm.runInNewContext('(' + source.slice(head.length - 1, end + 2) + ')', Object.create(null), { timeout: 10000 });

    const models = [];
    for (const id of PROVIDERS) {
        const provider = providers.find((p) => p.id === id);
        if (!provider) {
            throw new Error(`provider ${id} is missing from version ${version}`);
        }
        for (const model of provider.models) {
            const entry = convert(model, id);
            if (entry) {
                models.push(entry);
            }
        }
    }
    const table = {
        format: 'torvan-prices/1',
        source: '@pydantic/genai-prices',
        source_url: 'https://www.npmjs.com/package/@pydantic/genai-prices',
        source_version: pkg.version,
        generated: new Date().toISOString().slice(0, 10),
        licence: `${pkg.license}; see prices-LICENSE beside this file`,
        currency: 'USD',
        unit: 'per million tokens',
        models,
    };
    fs.writeFileSync(out, JSON.stringify(table, null, 1) + '\n');
    fs.writeFileSync(path.join(path.dirname(out), 'prices-LICENSE'),
        `The price data in prices.json is taken from the npm package @pydantic/genai-prices,\nversion ${pkg.version}, under this licence:\n\n` +
        fs.readFileSync(path.join(work, 'package', 'LICENSE'), 'utf8'));
    console.error(`${models.length} models from @pydantic/genai-prices ${pkg.version} written to ${out}`);
} finally {
    fs.rmSync(work, { recursive: true, force: true });
}

// The exact names and prefixes of a match rule; the other kinds of rule
// (contains, ends_with, regex, and) are left out, the model's own id stands in.
function names(match, into) {
    if ('equals' in match) {
        into.equals.add(match.equals.toLowerCase());
    } else if ('starts_with' in match) {
        into.starts_with.add(match.starts_with.toLowerCase());
    } else if ('or' in match) {
        for (const part of match.or) {
            names(part, into);
        }
    }
}

function price(value) {
    if (typeof value === 'number') {
        return value;
    }
    if (value && typeof value.base === 'number') {
        return value.base;  // the first tier
    }
    return undefined;
}

function convert(model, provider) {
    const conditional = Array.isArray(model.prices) ? model.prices : [{ prices: model.prices }];
    const prices = [];
    for (const entry of conditional) {
        const constraint = entry.constraint;
        if (constraint && constraint.type !== 'start_date') {
            continue;
        }
        const row = { from: constraint ? constraint.start_date : null };
        for (const [key, name] of Object.entries(KEYS)) {
            const value = price(entry.prices[key]);
            if (value !== undefined) {
                row[name] = value;
            }
        }
        if (row.input !== undefined && row.output !== undefined) {
            prices.push(row);
        }
    }
    if (prices.length === 0) {
        return null;
    }
    prices.sort((a, b) => (a.from ?? '').localeCompare(b.from ?? ''));
    const into = { equals: new Set([model.id.toLowerCase()]), starts_with: new Set() };
    names(model.match, into);
    return { id: model.id, provider, equals: [...into.equals], starts_with: [...into.starts_with], prices };
}
