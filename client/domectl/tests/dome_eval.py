#!/usr/bin/python3
"""An evaluator of the dome protocol language written from its grammar, to
check the library's builder against.

usage: dome_eval.py FOLDER RES:PROTOCOL... < settings
Each settings line is "NAME AD PS TS N"; for every text FOLDER/RES.txt, every
setting and every index 0..110 it prints "RES NAME INDEX HEX" (HEX empty for
an unsupported command)."""
import re
import sys

HEX = '0123456789abcdef'


def lines_of(data):
    data = data.split(b'\0', 1)[0].decode('latin-1')
    return [l for l in re.split(r'[\r\n]+', data) if l]


def number_at(line, pos):
    m = re.match(r'\d+', line[pos:])
    return int(m.group(0)) if m else 0


def wrap32(v):
    v &= 0xffffffff
    return v - (1 << 32) if v & 0x80000000 else v


def apply(acc, op, v):
    if op == '-':
        return wrap32(acc - v)
    if op == '*':
        return wrap32(acc * v)
    if op == '/':
        if v == 0:
            return 0
        q = abs(acc) // abs(v)
        return wrap32(q if (acc < 0) == (v < 0) else -q)
    if op == '%':
        if v == 0:
            return 0
        r = abs(acc) % abs(v)
        return wrap32(r if acc >= 0 else -r)
    if op == '<':
        return wrap32((acc & 0xffffffff) << (v & 31))
    if op == '^':
        return wrap32(acc ^ v)
    return wrap32(acc + v)


class Dome:
    def __init__(self, protocol, text_lines, ad, ps, ts, n):
        self.protocol = protocol
        self.slots = {}
        header = {}
        for l in text_lines:
            if len(l) > 199 or len(l) < 4 or l[3] != ':' or not l[:3].isdigit() or int(l[:3]) > 110:
                raise ValueError('malformed line ' + l)
            self.slots[int(l[:3])] = l
            c = l.find(':')
            header[l[c + 1:c + 4]] = l
        def default(key):
            l = header.get(key, '')
            return number_at(l, 16) if len(l) > 16 else 0
        self.vars = {'AD': default('CAD'), 'PS': self.factor(default('PSD')), 'TS': self.factor(default('TSD')),
                     'PN': 1, 'AN': 1, 'TN': 1, 'pn': 1, 'PH': 0, 'PL': 0, 'TH': 0, 'TL': 0, 'ZH': 0, 'ZL': 0}
        self.ct = {0: (13, 11, 15), 1: (128, 158, 150)}.get(protocol, (0, 0, 0))
        self.vars['AD'] = ad
        if ps > 0:
            self.vars['PS'] = self.factor(ps)
        if ts > 0:
            self.vars['TS'] = self.factor(ts)
        for k in ('PN', 'AN', 'TN', 'pn'):
            self.vars[k] = n
        self.packet = [0] * 111

    def factor(self, v):
        return v * 11 if self.protocol in (100, 150) and v != 64 else v

    def var(self, name, index):
        if name == 'CT':
            return self.ct[2] if index == 24 else self.ct[1] if index == 25 else self.ct[0]
        if name == 'PN' and self.protocol == 300 and self.vars['PN'] >= 5 and index in (74, 75):
            return self.vars['PN'] + (13 if index == 74 else 4)
        return self.vars.get(name)

    def build(self, index):
        line = self.slots.get(index, '')
        if index in (0, 2) or not line or len(line) < 12 or line[11] != ':':
            return None
        count = number_at(line, 8)
        if count == 0 or count > 48:
            return None
        exprs = line[12:].split(',')
        pos = 0
        for e in exprs:
            if pos >= count:
                break
            pos = self.expression(e, index, pos, count)
        return self.packet[:count]

    def expression(self, e, index, pos, count):
        acc, op, last_d, i = 0, '+', 0, 0
        built = lambda k: self.packet[k] if 0 <= k < pos else 0
        while i < len(e):
            c = e[i]
            if c in 'hH':
                hx = (e[i + 1:i + 3] + '\0\0')[:2].lower()
                acc = apply(acc, op, sum((HEX.index(d) if d in HEX else 0) * m for d, m in zip(hx, (16, 1))))
                i += 3
            elif c.isdigit():
                acc = apply(acc, op, int(re.match(r'\d*', e[i:i + 3]).group(0)))
                i += 3
            elif c in 'vV':
                v = self.var(e[i + 1:i + 3], index)
                if v is not None:
                    acc = apply(acc, op, v)
                i += 3
            elif c in 'dD':
                nn = int(''.join(d if d.isdigit() else '0' for d in (e[i + 1:i + 3] + '00')[:2]))
                if op == '#':
                    acc = apply(acc, '+', sum(built(k) for k in range(last_d + 1, nn + 1)))
                else:
                    acc = apply(acc, op, built(nn))
                last_d = nn
                i += 3
            elif c == "'":
                acc = apply(acc, op, ord(e[i + 1]) if i + 1 < len(e) else 0)
                i += 3
            elif c == '"':
                end = e.find('"', i + 1)
                body = e[i + 1:] if end < 0 else e[i + 1:end]
                for ch in body:
                    if pos < count:
                        self.packet[pos] = ord(ch)
                        pos += 1
                return pos
            elif c in '+-*/%<^#':
                op = c
                i += 1
            elif c == '@':
                acc = 48 + acc if acc <= 9 else 65 + int(acc - 10 * int(acc / 10))
                i += 1
            elif c == '~':
                acc = wrap32(~acc)
                i += 1
            else:
                return pos + 1   # invalid: the byte is not written
        self.packet[pos] = acc & 0xff
        return pos + 1


def main():
    folder = sys.argv[1]
    texts = [a.split(':') for a in sys.argv[2:]]
    settings = [l.split() for l in sys.stdin if l.strip()]
    for res, protocol in texts:
        lines = lines_of(open('%s/%s.txt' % (folder, res), 'rb').read())
        for name, ad, ps, ts, n in settings:
            dome = Dome(int(protocol), lines, int(ad), int(ps), int(ts), int(n))
            for index in range(111):
                p = dome.build(index)
                print(res, name, index, '' if p is None else ' '.join('%02X' % b for b in p))


main()
