// Small made-up sessions, each showing one rule of pricing, with what the
// price package's calculator says they cost (called from
// expected-costs.mjs, which passes the package's pricer). Each case carries
// its transcript in the agent's own format, so that a test can store it as
// a checkpoint's full.jsonl and read the report's figure for it.
import { packageUsage, requestsOf } from './transcript-requests.mjs';

const jsonl = (lines) => lines.map((l) => JSON.stringify(l)).join('\n') + '\n';

// Claude Code assistant lines: one per content block, the usage repeated
// (output growing as the message streams).
function claudeLine(id, requestId, model, time, usage) {
    return { type: 'assistant', requestId, timestamp: time, message: { id, model, role: 'assistant', content: [{ type: 'text', text: '' }], usage } };
}

function claudeUsage(input, write1h, write5m, read, output) {
    return { input_tokens: input, cache_creation_input_tokens: write1h + write5m, cache_read_input_tokens: read, output_tokens: output,
        cache_creation: { ephemeral_5m_input_tokens: write5m, ephemeral_1h_input_tokens: write1h } };
}

function codexLines(turns) {
    const lines = [{ type: 'session_meta', timestamp: turns[0].time, payload: { id: 's' } }];
    let total = 0;
    for (const t of turns) {
        if (t.model) lines.push({ type: 'turn_context', timestamp: t.time, payload: { model: t.model } });
        total += t.input + t.output;
        const last = { input_tokens: t.input, cached_input_tokens: t.cached, output_tokens: t.output, reasoning_output_tokens: 0, total_tokens: t.input + t.output };
        const info = { total_token_usage: { total_tokens: total }, last_token_usage: last };
        lines.push({ type: 'event_msg', timestamp: t.time, payload: { type: 'token_count', info } });
        if (t.repeat) lines.push({ type: 'event_msg', timestamp: t.time, payload: { type: 'token_count', info } });
    }
    return jsonl(lines);
}

function geminiDocument(messages) {
    return JSON.stringify({ sessionId: 's', messages: messages.map((m, i) => ({ id: `m${i}`, type: 'gemini', timestamp: m.time, model: m.model,
        tokens: { input: m.input, output: m.output, cached: m.cached, thoughts: 0, tool: 0, total: m.input + m.output } })) }, null, 1);
}

function opencodeDocument(messages) {
    return JSON.stringify({ info: { id: 's' }, messages: messages.map((m, i) => ({ info: { id: `m${i}`, role: 'assistant', modelID: m.model, providerID: m.provider,
        time: { created: Date.parse(m.time) }, tokens: { input: m.input, output: m.output, reasoning: 0, cache: { read: m.read, write: 0 } } }, parts: [] })) });
}

const CASES = [
    {
        name: 'tier_crossed',
        what: 'gemini-2.5-pro, two requests: 150,000 input tokens (base rate) and 250,000 (above the 200,000 tier: every token of that request at the upper rate). Priced as one request of 400,000 the pair would cost more.',
        agent: 'gemini-cli',
        transcript: geminiDocument([
            { model: 'gemini-2.5-pro', time: '2026-05-04T10:00:00Z', input: 150000, cached: 50000, output: 2000 },
            { model: 'gemini-2.5-pro', time: '2026-05-04T10:05:00Z', input: 250000, cached: 100000, output: 3000 },
        ]),
    },
    {
        name: 'deepseek_peak_and_off_peak',
        what: 'deepseek-chat and deepseek-reasoner, each at 03:00 UTC (inside 00:30-16:30 UTC: the higher price) and at 20:00 UTC (the lower price), same tokens.',
        agent: 'opencode',
        transcript: opencodeDocument([
            { model: 'deepseek-chat', provider: 'deepseek', time: '2026-05-04T03:00:00Z', input: 100000, read: 400000, output: 20000 },
            { model: 'deepseek-chat', provider: 'deepseek', time: '2026-05-04T20:00:00Z', input: 100000, read: 400000, output: 20000 },
            { model: 'deepseek-reasoner', provider: 'deepseek', time: '2026-05-04T03:00:00Z', input: 100000, read: 400000, output: 20000 },
            { model: 'deepseek-reasoner', provider: 'deepseek', time: '2026-05-04T20:00:00Z', input: 100000, read: 400000, output: 20000 },
        ]),
    },
    {
        name: 'model_changes_halfway',
        what: 'A Codex session: two requests under gpt-5-codex, then a turn_context naming gpt-5.1-codex-mini and two more; each priced by the model in force.',
        agent: 'codex',
        transcript: codexLines([
            { model: 'gpt-5-codex', time: '2026-05-04T09:00:00Z', input: 30000, cached: 10000, output: 1500 },
            { time: '2026-05-04T09:01:00Z', input: 42000, cached: 30000, output: 900 },
            { model: 'gpt-5.1-codex-mini', time: '2026-05-04T09:10:00Z', input: 50000, cached: 40000, output: 2500 },
            { time: '2026-05-04T09:11:00Z', input: 52000, cached: 50000, output: 700 },
        ]),
    },
    {
        name: 'request_on_several_lines',
        what: 'Claude Code: one request (one message.id and requestId) on three lines, output_tokens growing 1, 120, 480 as it streams: one request with the last line\'s usage; then a second request on one line. Cache writes for one hour priced at the one-hour rate.',
        agent: 'claude-code',
        transcript: jsonl([
            claudeLine('msg_a', 'req_a', 'claude-opus-4-5-20251101', '2026-05-04T12:00:00.000Z', claudeUsage(3, 2000, 0, 40000, 1)),
            claudeLine('msg_a', 'req_a', 'claude-opus-4-5-20251101', '2026-05-04T12:00:01.000Z', claudeUsage(3, 2000, 0, 40000, 120)),
            claudeLine('msg_a', 'req_a', 'claude-opus-4-5-20251101', '2026-05-04T12:00:02.000Z', claudeUsage(3, 2000, 0, 40000, 480)),
            claudeLine('msg_b', 'req_b', 'claude-opus-4-5-20251101', '2026-05-04T12:00:09.000Z', claudeUsage(5, 0, 1500, 42000, 300)),
        ]),
    },
    {
        name: 'bedrock_id',
        what: 'Claude Code on Bedrock: model us.anthropic.claude-sonnet-4-5-20250929-v1:0. anthropic claims the name (it contains "claude") but lists no such model; the first provider whose own models list it is aws.',
        agent: 'claude-code',
        transcript: jsonl([
            claudeLine('msg_c', 'req_c', 'us.anthropic.claude-sonnet-4-5-20250929-v1:0', '2026-05-04T12:00:00.000Z', claudeUsage(10, 0, 3000, 50000, 800)),
        ]),
    },
    {
        name: 'zero_price_model',
        what: 'mistral-nemo:free, which the package prices at $0 (an empty price set): priced, at $0, not unpriced. Claimed by mistral\'s model_match, a pattern with a negative look-ahead.',
        agent: 'opencode',
        transcript: opencodeDocument([
            { model: 'mistral-nemo:free', provider: 'mistral', time: '2026-05-04T12:00:00Z', input: 80000, read: 0, output: 4000 },
        ]),
    },
    {
        name: 'regex_rule',
        what: 'Names matched by a regex rule: claude-sonnet-5-20261201 (^claude-sonnet-5-\\d{8}$) and gemini-2.5-pro-preview-tts, which gemini-2.5-pro\'s rule refuses by its negated pattern, so it goes to gemini-2.5-pro-tts.',
        agent: 'gemini-cli',
        transcript: geminiDocument([
            { model: 'claude-sonnet-5-20261201', time: '2026-12-02T12:00:00Z', input: 20000, cached: 5000, output: 1000 },
            { model: 'gemini-2.5-pro-preview-tts', time: '2026-12-02T12:01:00Z', input: 20000, cached: 0, output: 1000 },
        ]),
    },
];

export function syntheticCases(price) {
    return CASES.map((c) => {
        const { requests } = requestsOf(c.agent, c.transcript, 0, null);
        const priced = requests.map((r) => {
            const p = price(r.model, packageUsage(r), r.time);
            return { ...r, priced_as: p ? `${p.provider}/${p.model}` : null, usd: p ? p.usd : null };
        });
        const total = priced.reduce((n, r) => n + (r.usd ?? 0), 0);
        const result = { ...c, requests: priced, usd: total };
        if (c.name === 'tier_crossed') {
            const one = requests.reduce((s, r) => ({ ...s, input: s.input + r.input, cache_read: s.cache_read + r.cache_read, output: s.output + r.output }),
                { model: requests[0].model, input: 0, cache_read: 0, output: 0 });
            result.as_one_request_usd = price(one.model, packageUsage(one), requests[0].time).usd;
        }
        return result;
    });
}
