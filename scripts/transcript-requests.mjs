// The model requests of a session transcript: each request's model, time
// (ISO text, UTC) and token counts, read from the usage, model and time
// fields of the agent's own format alone (never message text). Token counts
// are in one shape for every agent: input = all input, cache included;
// cache_read, cache_write (both lifetimes), cache_write_1h (its one-hour
// part), output = all output, reasoning included.

// The agent of a transcript, sniffed from its content as Entire does.
export function sniff(text) {
    const trimmed = text.trimStart();
    if (trimmed.startsWith('{') && !isJsonLines(trimmed)) {
        try {
            const doc = JSON.parse(text);
            if (doc && doc.info && Array.isArray(doc.messages)) return 'opencode';
            if (doc && 'sessionId' in doc && Array.isArray(doc.messages)) return 'gemini-cli';
        } catch {
            // not one document: lines
        }
    }
    const lines = parsedLines(text, 0);
    const firstLine = lines.find((l) => l.value !== undefined);
    if (firstLine && firstLine.value?.type === 'session' && Number(firstLine.value.version) > 0) return 'pi';
    if (firstLine && ['session_meta', 'response_item', 'event_msg', 'turn_context'].includes(firstLine.value?.type)) return 'codex';
    for (const { value } of lines) {
        const type = value?.type;
        if (['session.start', 'user.message', 'assistant.message', 'tool.execution_complete'].includes(type)) return 'copilot-cli';
        if (type === 'message' && value.message && typeof value.message === 'object') return 'factoryai-droid';
        if (['user', 'assistant', 'system', 'summary'].includes(type)) break;
    }
    return 'claude-code';
}

function isJsonLines(text) {
    const first = text.split('\n', 1)[0];
    try {
        JSON.parse(first);
        return text.split('\n').filter((l) => l.trim()).length > 1;
    } catch {
        return false;
    }
}

// Lines from index `start` on, each parsed (value undefined when it does not parse).
function parsedLines(text, start) {
    return text.split('\n').slice(start).map((line) => {
        try {
            return { value: JSON.parse(line) };
        } catch {
            return { value: undefined };
        }
    });
}

const n = (v) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0);

// { requests, perRequest, summary }: perRequest false when the agent writes
// no full usage per request (then summary, when the file has one, holds the
// session's own per-model totals).
export function requestsOf(agent, text, start, sessionModel) {
    switch (agent) {
        case 'claude-code': return { requests: claudeCode(text, start), perRequest: true };
        case 'codex': return { requests: codex(text, start), perRequest: true };
        case 'gemini-cli': return { requests: gemini(text, start), perRequest: true };
        case 'opencode': return { requests: opencode(text, start), perRequest: true };
        case 'pi': return { requests: pi(text, start), perRequest: true };
        case 'factoryai-droid': return { requests: droid(text, start, sessionModel), perRequest: true };
        case 'copilot-cli': return { requests: [], perRequest: false, summary: copilotSummary(text) };
        default: return { requests: [], perRequest: false };
    }
}

// One request per (message.id, requestId) of assistant lines; the lines of a
// message repeat its usage as it streams, so the last line's usage counts and
// the first line's time.
function claudeCode(text, start) {
    const byKey = new Map();
    for (const { value } of parsedLines(text, start)) {
        const message = value?.message;
        if (value?.type !== 'assistant' || !message || typeof message !== 'object' || !message.usage) continue;
        if (message.model === '<synthetic>') continue;  // written by the agent itself, no request made
        const key = `${message.id ?? ''}\u0000${value.requestId ?? ''}`;
        const u = message.usage;
        const write = n(u.cache_creation_input_tokens);
        const request = {
            model: typeof message.model === 'string' ? message.model : null,
            time: byKey.get(key)?.time ?? value.timestamp,
            input: n(u.input_tokens) + write + n(u.cache_read_input_tokens),
            cache_read: n(u.cache_read_input_tokens),
            cache_write: write,
            cache_write_1h: Math.min(write, n(u.cache_creation?.ephemeral_1h_input_tokens)),
            output: n(u.output_tokens),
        };
        byKey.delete(key);  // keeps the order of each request's last line
        byKey.set(key, request);
    }
    return [...byKey.values()];
}

// One request per token_count event with info; an event that repeats the
// previous running total is the same request written again.
function codex(text, start) {
    const requests = [];
    let model = null;
    let previousTotal = null;
    // The model in force at the part's start comes from the lines before it.
    const all = parsedLines(text, 0);
    all.forEach(({ value }, index) => {
        if (value?.type === 'turn_context' && typeof value.payload?.model === 'string') model = value.payload.model;
        if (value?.type !== 'event_msg' || value.payload?.type !== 'token_count' || !value.payload.info) return;
        const total = JSON.stringify(value.payload.info.total_token_usage ?? null);
        const repeat = total === previousTotal;
        previousTotal = total;
        if (repeat || index < start) return;
        const u = value.payload.info.last_token_usage ?? {};
        requests.push({ model, time: value.timestamp, input: n(u.input_tokens), cache_read: n(u.cached_input_tokens),
            cache_write: 0, cache_write_1h: 0, output: n(u.output_tokens) });
    });
    return requests;
}

// messages[] entries with tokens; thoughts are billed as output, tool-use
// prompt tokens as input.
function gemini(text, start) {
    const doc = JSON.parse(text);
    return doc.messages.slice(start).filter((m) => m && m.tokens).map((m) => ({
        model: typeof m.model === 'string' ? m.model : null, time: m.timestamp,
        input: n(m.tokens.input) + n(m.tokens.tool), cache_read: n(m.tokens.cached), cache_write: 0, cache_write_1h: 0,
        output: n(m.tokens.output) + n(m.tokens.thoughts),
    }));
}

// messages[] whose info has tokens; input leaves the cache out, reasoning is
// counted beside output.
function opencode(text, start) {
    const doc = JSON.parse(text);
    return doc.messages.slice(start).filter((m) => m?.info?.tokens).map(({ info }) => {
        const t = info.tokens;
        const read = n(t.cache?.read);
        const write = n(t.cache?.write);
        return { model: typeof info.modelID === 'string' ? info.modelID : null,
            time: new Date(n(info.time?.created)).toISOString(),
            input: n(t.input) + read + write, cache_read: read, cache_write: write, cache_write_1h: 0,
            output: n(t.output) + n(t.reasoning) };
    });
}

// Lines whose message has usage. Every branch of the file counts: an
// abandoned branch's requests were made and paid for all the same. Whether
// cacheWrite includes cacheWrite1h is not known; it is taken to (its part).
function pi(text, start) {
    const requests = [];
    for (const { value } of parsedLines(text, start)) {
        const u = value?.message?.usage;
        if (!u || typeof u !== 'object') continue;
        const read = n(u.cacheRead);
        const write = n(u.cacheWrite);
        requests.push({ model: typeof value.message.model === 'string' ? value.message.model : null, time: value.timestamp,
            input: n(u.input) + read + write, cache_read: read, cache_write: write,
            cache_write_1h: Math.min(write, n(u.cacheWrite1h)), output: n(u.output) });
    }
    return requests;
}

// Lines whose message has usage; the model is the session's.
function droid(text, start, sessionModel) {
    const requests = [];
    for (const { value } of parsedLines(text, start)) {
        const u = value?.message?.usage;
        if (!u || typeof u !== 'object') continue;
        requests.push({ model: sessionModel, time: value.timestamp, input: n(u.input_tokens), cache_read: 0, cache_write: 0,
            cache_write_1h: 0, output: n(u.output_tokens) });
    }
    return requests;
}

// Copilot CLI writes input and cache per model only in its closing event;
// inputTokens is taken as all input (cache included), as its API counts it.
function copilotSummary(text) {
    let summary = null;
    for (const { value } of parsedLines(text, 0)) {
        const metrics = value?.data?.modelMetrics;
        if (!metrics || typeof metrics !== 'object') continue;
        summary = Object.entries(metrics).map(([model, m]) => {
            const read = n(m.usage?.cacheReadTokens);
            const write = n(m.usage?.cacheWriteTokens);
            return { model, time: value.timestamp, input: Math.max(n(m.usage?.inputTokens), read + write), cache_read: read,
                cache_write: write, cache_write_1h: 0, output: n(m.usage?.outputTokens), requests: n(m.requests?.count) };
        });
    }
    return summary;
}

// The package counts input_tokens as all input, cache included.
export function packageUsage(r) {
    const usage = { input_tokens: r.input, output_tokens: r.output };
    if (r.cache_read) usage.cache_read_tokens = r.cache_read;
    if (r.cache_write) usage.cache_write_tokens = r.cache_write;
    if (r.cache_write_1h) usage.cache_write_1h_tokens = r.cache_write_1h;
    return usage;
}
