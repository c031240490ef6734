// A small reader of the price table (format torvan-prices/2, docs/prices.md):
// which model a name is, and what one request costs. make-prices.mjs checks
// the converted table with it against the package it came from; it is kept
// as plain as the description so that it can stand as its reference.

export function matches(rule, name) {
    if ('or' in rule) return rule.or.some((part) => matches(part, name));
    if ('and' in rule) return rule.and.every((part) => matches(part, name));
    if ('not' in rule) return !matches(rule.not, name);
    if ('equals' in rule) return name === rule.equals;
    if ('starts_with' in rule) return name.startsWith(rule.starts_with);
    if ('ends_with' in rule) return name.endsWith(rule.ends_with);
    if ('contains' in rule) return name.includes(rule.contains);
    if ('regex' in rule) return new RegExp(rule.regex).test(name);
    throw new Error(`unknown rule ${JSON.stringify(rule)}`);
}

// -YYYYMMDD (a real date, followed by '-', ':' or the end) as -YYYY-MM-DD.
export function dashedDates(name) {
    return name.replace(/(-)(20\d{2})(0[1-9]|1[0-2])(0[1-9]|[12]\d|3[01])(?=-|:|$)/g, (whole, dash, y, m, d) => {
        const date = new Date(Date.UTC(Number(y), Number(m) - 1, Number(d)));
        return date.getUTCMonth() === Number(m) - 1 && date.getUTCDate() === Number(d) ? `${dash}${y}-${m}-${d}` : whole;
    });
}

function ownModel(provider, name) {
    return provider.models.find((model) => matches(model.match, name));
}

function inProvider(table, provider, name) {
    const model = ownModel(provider, name);
    if (model) return { provider, model };
    for (const id of provider.fallback_model_providers) {
        const other = table.providers.find((p) => p.id === id);
        const found = other && ownModel(other, name);
        if (found) return { provider: other, model: found };
    }
    return undefined;
}

// The provider and model a name is priced as, or undefined (unpriced).
export function findModel(table, rawName) {
    const name = rawName.toLowerCase().trim();
    const claimed = table.providers.find((p) => p.model_match && matches(p.model_match, name));
    if (claimed) {
        const found = inProvider(table, claimed, name) ?? (dashedDates(name) !== name ? inProvider(table, claimed, dashedDates(name)) : undefined);
        if (found) return found;
    }
    for (const candidate of [name, dashedDates(name)]) {
        for (const provider of table.providers) {
            const model = ownModel(provider, candidate);
            if (model) return { provider, model };
        }
        if (dashedDates(name) === name) break;
    }
    return undefined;
}

function secondOfDay(time) {
    return time.getUTCHours() * 3600 + time.getUTCMinutes() * 60 + time.getUTCSeconds() + time.getUTCMilliseconds() / 1000;
}

function holds(when, time) {
    if (when === null) return true;
    if ('start_date' in when) return time.getTime() >= Date.parse(when.start_date + 'T00:00:00Z');
    const s = secondOfDay(time);
    return when.end_second < when.start_second ? s >= when.start_second || s < when.end_second
        : s >= when.start_second && s < when.end_second;
}

// The price set in force at `time`: the last entry whose condition holds,
// else the first.
export function pricesAt(model, time) {
    for (let i = model.prices.length - 1; i >= 0; i--) {
        if (holds(model.prices[i].when, time)) return model.prices[i].prices;
    }
    return model.prices[0].prices;
}

function rate(value, input) {
    if (typeof value === 'number') return value;
    let price = value.base;
    for (const tier of value.tiers) {
        if (input > tier.start) price = tier.price;
    }
    return price;
}

// Dollars for one request. usage: input_tokens (all input, cache included),
// cache_read_tokens, cache_write_tokens (both lifetimes), cache_write_1h_tokens
// (the part written for an hour), output_tokens (reasoning included).
export function priceRequest(model, usage, time) {
    const p = pricesAt(model, time);
    const input = usage.input_tokens ?? 0;
    const cacheRead = usage.cache_read_tokens ?? 0;
    const cacheWrite = usage.cache_write_tokens ?? 0;
    const cacheWrite1h = usage.cache_write_1h_tokens ?? 0;
    const output = usage.output_tokens ?? 0;
    const leaf = {};
    leaf.cache_write_1h_mtok = 'cache_write_1h_mtok' in p ? cacheWrite1h : 0;
    leaf.cache_write_mtok = 'cache_write_mtok' in p ? cacheWrite - leaf.cache_write_1h_mtok : 0;
    leaf.cache_read_mtok = 'cache_read_mtok' in p ? cacheRead : 0;
    leaf.input_mtok = input - leaf.cache_read_mtok - leaf.cache_write_mtok - leaf.cache_write_1h_mtok;
    leaf.output_mtok = output;
    let dollars = 0;
    for (const [key, tokens] of Object.entries(leaf)) {
        if (key in p && tokens > 0) dollars += (rate(p[key], input) * tokens) / 1e6;
    }
    if ('requests_kcount' in p) dollars += rate(p.requests_kcount, input) / 1000;
    return dollars;
}
