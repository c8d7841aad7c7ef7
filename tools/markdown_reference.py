#!/usr/bin/env python3
# Prints the blocks the reference Markdown reader (cmark-gfm with its table,
# strikethrough and autolink extensions; Debian package cmark-gfm) makes of a
# file, laid out as the transcript's blocks in the notation of
# tests/chat/tst_markdown_blocks.cpp ("p:", "h<level>:", "l:" with
# "<depth><o|u|+><number>:" items, "t:", "c<info>:", "r"), each inline text
# as its spans ("|text{S E C X @target}"). Used to write the expected
# readings of whole replies; the tests never run it.
#
#   tools/markdown_reference.py reply.md
import json
import subprocess
import sys
import xml.etree.ElementTree as ET

NS = '{http://commonmark.org/xml/1.0}'


def tag(e):
    return e.tag.replace(NS, '')


def spans(node, keep_breaks=False):
    out = []  # [text, styles, link]

    def add(text, styles, link):
        if not text:
            return
        if out and out[-1][1] == styles and out[-1][2] == link:
            out[-1][0] += text
        else:
            out.append([text, styles, link])

    def walk(n, styles, link):
        for c in n:
            t = tag(c)
            if t == 'text':
                add(c.text or '', styles, link)
            elif t == 'softbreak':
                add('\n' if keep_breaks else ' ', styles, link)
            elif t == 'linebreak':
                add('\n', styles, link)
            elif t == 'code':
                add(c.text or '', styles | {'C'}, link)
            elif t == 'emph':
                walk(c, styles | {'E'}, link)
            elif t == 'strong':
                walk(c, styles | {'S'}, link)
            elif t == 'strikethrough':
                walk(c, styles | {'X'}, link)
            elif t == 'link':
                walk(c, styles, c.get('destination'))
            elif t == 'image':
                alt = ''.join(x.text or '' for x in c.iter() if tag(x) in ('text', 'code'))
                add(alt or c.get('destination'), styles, link)
            elif t == 'html_inline':
                add(c.text or '', styles, link)
            else:
                raise ValueError('inline ' + t)

    walk(node, frozenset(), None)
    text = ''
    for run, styles, link in out:
        text += '|' + run
        marks = ''.join(m for m in 'SECX' if m in styles)
        if link:
            marks += '@' + link
        if marks:
            text += '{' + marks + '}'
    return text


class Blocks:
    def __init__(self):
        self.blocks = []
        self.items = []

    def flush(self):
        if self.items:
            self.blocks.append('l:' + ' ; '.join(self.items))
            self.items = []

    def emit(self, block):
        self.flush()
        self.blocks.append(block)

    def item(self, item, text=''):
        item['shown'] = True
        self.items.append('%d%s%d:' % (item['depth'], item['kind'], item['number']) + text)

    def read(self, e, depth, quoted, item=None):
        t = tag(e)
        if t == 'paragraph':
            if item is None:
                self.emit('p:' + spans(e, quoted))
            elif not item['shown']:
                self.item(item, spans(e))
            else:
                self.items.append('%d+0:' % item['depth'] + spans(e))
            return
        if item is not None and not item['shown']:
            self.item(item)
        if t == 'heading':
            self.emit('h%s:' % e.get('level') + spans(e))
        elif t == 'thematic_break':
            self.emit('r')
        elif t == 'code_block':
            code = e.text or ''
            self.emit('c%s:' % (e.get('info') or '-') + (code[:-1] if code.endswith('\n') else code))
        elif t == 'block_quote':
            for c in e:
                self.read(c, depth, True)
        elif t == 'list':
            ordered = e.get('type') == 'ordered'
            start = int(e.get('start') or 1)
            for i, li in enumerate(e):
                it = {'depth': min(depth + 1, 8), 'kind': 'o' if ordered else 'u',
                      'number': start + i if ordered else 0, 'shown': False}
                for c in li:
                    self.read(c, depth + 1, quoted, it)
                if not it['shown']:
                    self.item(it)
        elif t == 'table':
            self.emit('t:' + '/'.join(','.join(spans(cell) for cell in row) for row in e))
        elif t == 'html_block':
            self.emit('html:' + (e.text or ''))
        else:
            raise ValueError('block ' + t)


def main():
    source = open(sys.argv[1], encoding='utf-8').read()
    xml = subprocess.run(['cmark-gfm', '-e', 'table', '-e', 'strikethrough', '-e', 'autolink', '-t', 'xml'],
                         input=source, capture_output=True, text=True, check=True).stdout
    reading = Blocks()
    for child in ET.fromstring(xml):
        reading.flush()
        reading.read(child, -1, False)
    reading.flush()
    print(json.dumps(reading.blocks, ensure_ascii=False, indent=1))


if __name__ == '__main__':
    main()
