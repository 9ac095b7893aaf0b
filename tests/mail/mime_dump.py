"""Parses a received message with Python's email package and prints what it found.

    /usr/bin/python3 mime_dump.py MESSAGE.eml

One "key<TAB>value" line per fact; byte contents are written in hex:
    header.<Name>     each header, unfolded, in message order
    multipart         1 or 0
    body              (single part) the payload bytes
    parts             (multipart) the number of parts
    part<i>.type      content type of part i
    part<i>.charset   its charset parameter
    part<i>.name      its name parameter
    part<i>.encoding  its Content-Transfer-Encoding
    part<i>.payload   its payload bytes
    defects           the parser's defect classes, comma-separated
"""
import email
import email.policy
import sys


def unfolded(value):
    return str(value).replace("\r\n", "").replace("\n", "")


def payload_bytes(part):
    payload = part.get_payload(decode=True)
    return payload if payload is not None else b""


def main(path):
    with open(path, "rb") as source:
        message = email.message_from_binary_file(source, policy=email.policy.compat32)
    lines = []
    for name, value in message.items():
        lines.append(("header." + name, unfolded(value)))
    lines.append(("multipart", "1" if message.is_multipart() else "0"))
    defects = [type(d).__name__ for d in message.defects]
    if message.is_multipart():
        parts = message.get_payload()
        lines.append(("parts", str(len(parts))))
        for i, part in enumerate(parts):
            lines.append(("part%d.type" % i, part.get_content_type()))
            lines.append(("part%d.charset" % i, part.get_param("charset") or ""))
            lines.append(("part%d.name" % i, part.get_param("name") or ""))
            lines.append(("part%d.encoding" % i, part.get("Content-Transfer-Encoding", "")))
            lines.append(("part%d.payload" % i, payload_bytes(part).hex()))
            defects += [type(d).__name__ for d in part.defects]
    else:
        lines.append(("body", payload_bytes(message).hex()))
    lines.append(("defects", ",".join(defects)))
    for key, value in lines:
        print("%s\t%s" % (key, value))


if __name__ == "__main__":
    main(sys.argv[1])
