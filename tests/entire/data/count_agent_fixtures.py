#!/usr/bin/env python3
"""Counts the tool calls of the real agent sessions in ../shared/realdata/agents
by the rules of its README, independently of the adapter, and prints each
file's histogram (keys in first-seen order) and skills as C++ table rows for
agent_formats_test.cpp. Run: count_agent_fixtures.py REALDATA_DIR/agents"""
import json
import sys
from collections import OrderedDict


def lines(path):
    return open(path, encoding="utf-8").read().strip().split("\n")


def decoded(path):
    for line in lines(path):
        try:
            yield json.loads(line)
        except ValueError:
            pass


def add(hist, key):
    hist[key] = hist.get(key, 0) + 1


def claude_lines(path):
    hist, skills = OrderedDict(), []
    for entry in decoded(path):
        if not isinstance(entry, dict):
            continue
        blocks = []
        message = entry.get("message")
        if isinstance(message, dict) and isinstance(message.get("content"), list):
            blocks = [b for b in message["content"] if isinstance(b, dict) and b.get("type") == "tool_use"]
        if entry.get("type") == "tool_use":
            blocks.append(entry)
        for block in blocks:
            name = block.get("name")
            if not isinstance(name, str) or not name:
                continue
            if name == "Skill":
                inp = block.get("input")
                if isinstance(inp, dict):
                    skill = inp.get("skill") or inp.get("command")
                    if isinstance(skill, str) and skill not in skills:
                        skills.append(skill)
            add(hist, name)
    return hist, skills


def codex(path):
    hist = OrderedDict()
    for entry in decoded(path):
        if entry.get("type") != "response_item":
            continue
        payload = entry.get("payload") or {}
        if payload.get("type") not in ("function_call", "custom_tool_call"):
            continue
        name = payload.get("name")
        if payload.get("namespace"):
            name = payload["namespace"] + "__" + name
        add(hist, name)
    return hist, []


def copilot(path):
    hist = OrderedDict()
    for entry in decoded(path):
        if entry.get("type") == "assistant.message":
            for request in (entry.get("data") or {}).get("toolRequests") or []:
                add(hist, request["name"])
    return hist, []


def pi(path):
    entries = [e for e in decoded(path) if isinstance(e, dict) and "id" in e]
    by_id = {e["id"]: e for e in entries}
    active, at = set(), entries[-1]
    while at is not None and at["id"] not in active:
        active.add(at["id"])
        at = by_id.get(at.get("parentId"))
    hist = OrderedDict()
    for e in entries:
        if e["id"] in active and e.get("type") == "message":
            for block in e["message"].get("content") or []:
                if block.get("type") == "toolCall":
                    add(hist, block["name"])
    return hist, []


def gemini(path):
    hist, skills = OrderedDict(), []
    for message in json.load(open(path))["messages"]:
        for call in message.get("toolCalls") or []:
            if call["name"] == "activate_skill":
                skills.append(call["args"]["name"])
            add(hist, call["name"])
    return hist, skills


def opencode(path):
    hist, skills = OrderedDict(), []
    for message in json.load(open(path))["messages"]:
        for key, name_key in (("parts", "tool"), ("content", "name")):
            for part in message.get(key) or []:
                if isinstance(part, dict) and part.get("type") == "tool":
                    name = part[name_key]
                    if name == "skill":
                        skills.append(part["state"]["input"]["name"])
                    add(hist, name)
    return hist, skills


def antigravity(path):
    hist = OrderedDict()
    for entry in decoded(path):
        for call in entry.get("tool_calls") or []:
            add(hist, call["name"])
    return hist, []


FILES = [
    ("claude-code/entireio-cli_37995ebed6e4_0_full.jsonl", claude_lines),
    ("claude-code/entireio-skills_bba56bfc5e94_0_full.jsonl", claude_lines),
    ("codex/agentv_96eca76f596a_0_full.head.jsonl", codex),
    ("codex/agentv_a392ff332928_0_full.jsonl", codex),
    ("codex/entireio-skills_01da544acf74_0_full.jsonl", codex),
    ("copilot-cli/agentv_269e1b9e5502_0_full.head.jsonl", copilot),
    ("copilot-cli/agentv_db325365b92c_0_full.jsonl", copilot),
    ("cursor/real_session_tool_use.jsonl", claude_lines),
    ("factoryai-droid/droid_full.jsonl", claude_lines),
    ("gemini-cli/attribution_session.json", gemini),
    ("gemini-cli/entireio-cli_9c53780d06b7_0_full.jsonl", gemini),
    ("gemini-cli/entireio-cli_ab2b9748b105_0_full.jsonl", gemini),
    ("opencode/attribution_export.json", opencode),
    ("opencode/opencode2_tools.json", opencode),
    ("pi/pi_full.jsonl", pi),
    ("antigravity/transcript_sample.jsonl", antigravity),
    ("compact/entireio-skills_v2main_bba56bfc5e94_0_transcript.jsonl", None),
]


def compact(path):
    hist, skills = OrderedDict(), []
    for entry in decoded(path):
        for block in entry.get("content") or []:
            if isinstance(block, dict) and block.get("type") == "tool_use":
                if block["name"] == "Skill":
                    skill = block["input"].get("skill") or block["input"].get("command")
                    if skill not in skills:
                        skills.append(skill)
                add(hist, block["name"])
    return hist, skills


def main():
    root = sys.argv[1]
    for name, count in FILES:
        hist, skills = (count or compact)(root + "/" + name)
        pairs = ", ".join('{"%s", %d}' % kv for kv in hist.items())
        names = ", ".join('"%s"' % s for s in skills)
        print('    {"%s", {%s}, {%s}},' % (name, pairs, names))


main()
