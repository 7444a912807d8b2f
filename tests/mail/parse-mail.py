#!/usr/bin/python3
"""Reads one received .eml with Python's email package and prints what the
tests look at as JSON (UTF-8)."""
import email
import email.policy
import email.utils
import json
import sys

with open(sys.argv[1], "rb") as f:
    raw = f.read()
msg = email.message_from_bytes(raw, policy=email.policy.default)

date = msg["Date"].datetime if msg["Date"] else None
frm = msg["From"].addresses[0] if msg["From"] else None
reply_to = msg["Reply-To"].addresses[0] if msg["Reply-To"] else None
body = msg.get_payload(decode=True)
out = {
    "header_names": list(msg.keys()),
    "headers": {k: str(v) for k, v in msg.items()},
    "from_name": frm.display_name if frm else None,
    "from_addr": frm.addr_spec if frm else None,
    "reply_to_name": reply_to.display_name if reply_to else None,
    "reply_to_addr": reply_to.addr_spec if reply_to else None,
    "message_id": str(msg["Message-ID"]) if msg["Message-ID"] else None,
    "date": date.replace(tzinfo=None).isoformat() if date else None,
    "date_offset_seconds": int(date.utcoffset().total_seconds()) if date else None,
    "content_type": msg.get_content_type(),
    "charset": msg.get_content_charset(),
    "body": body.decode(msg.get_content_charset() or "ascii"),
    "defects": [type(d).__name__ for d in msg.defects],
}
sys.stdout.buffer.write(json.dumps(out, ensure_ascii=False).encode("utf-8"))
