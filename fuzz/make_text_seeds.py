#!/usr/bin/python3
"""Writes the seeds of the two text targets (lang_file, profile): small
pieces of the language files, each at most 480 bytes of UTF-8 text for
lang_file and 120 for profile (below their -max_len in run.sh), in both
of the targets' encodings (fuzz/profile_input.h: a first byte 0 takes the
rest as it is, 1 writes it as UTF-16LE with a byte-order mark), and a few as
UTF-16LE files taken as they are. Small seeds keep every execution short;
together they hold every section and key form of the real files.

Usage: fuzz/make_text_seeds.py CORPUS_FOLDER LANG_FILE...
"""
import os
import sys

MAX_BYTES = {'lang_file': 480, 'profile': 120}


def text_of(path):
    raw = open(path, 'rb').read()
    if raw.startswith(b'\xff\xfe'):
        return raw[2:].decode('utf-16-le')
    if raw.startswith(b'\xef\xbb\xbf'):
        raw = raw[3:]
    return raw.decode('utf-8')


def pieces(text, max_bytes):
    """The file's opening comments, then each section, cut at line ends so
    that no piece is longer than max_bytes; a cut section repeats its name."""
    lines = text.replace('\r\n', '\n').split('\n')
    sections, current = [], []
    for line in lines:
        if line.startswith('[') and current:
            sections.append(current)
            current = []
        current.append(line)
    if current:
        sections.append(current)
    out = []
    for section in sections:
        head = section[0] if section[0].startswith('[') else None
        piece = []
        for line in section:
            candidate = '\r\n'.join(piece + [line]) + '\r\n'
            if piece and len(candidate.encode('utf-8')) > max_bytes:
                out.append('\r\n'.join(piece) + '\r\n')
                piece = [head] if head and line != head else []
            piece.append(line)
        if any(l.strip() for l in piece):
            out.append('\r\n'.join(piece) + '\r\n')
    return out


def main():
    corpus, files = sys.argv[1], sys.argv[2:]
    for target in ('lang_file', 'profile'):
        folder = os.path.join(corpus, target)
        os.makedirs(folder, exist_ok=True)
        for path in files:
            name = os.path.splitext(os.path.basename(path))[0]
            for k, piece in enumerate(pieces(text_of(path), MAX_BYTES[target])):
                utf8 = piece.encode('utf-8')
                base = os.path.join(folder, 'seed-%s-%02d' % (name, k))
                open(base + '-utf8', 'wb').write(b'\x00' + utf8)
                open(base + '-utf16', 'wb').write(b'\x01' + utf8)
                if k % 4 == 1:
                    lines = piece.split('\r\n')
                    while len(lines) > 1 and 3 + 2 * len('\r\n'.join(lines)) > MAX_BYTES[target]:
                        lines.pop()
                    open(base + '-utf16-file', 'wb').write(
                        b'\x00\xff\xfe' + '\r\n'.join(lines).encode('utf-16-le'))


main()
