# WS-Discovery cases against the camera inside the test's network namespace:
#   python3 wsd_probe.py CASE...   prints "CASE answered|silent|fault <reply MessageID> <MessageNumber>"
# The listener case "listen N" prints every Hello/Bye seen for N seconds.
import re, socket, struct, sys, time, uuid

GROUP, PORT = '239.255.255.250', 3702

def probe(msgid, scopes=None, extra='', matchby=''):
    sc = '' if scopes is None else ('<d:Scopes%s>%s</d:Scopes>' % (matchby, scopes))
    return ('<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
            'xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery">'
            '<s:Header><a:MessageID%s>%s</a:MessageID><a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>'
            '<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action></s:Header><s:Body><d:Probe>'
            '<d:Types>dn:NetworkVideoTransmitter</d:Types>%s</d:Probe></s:Body></s:Envelope>' % (extra, msgid, sc))

def ask(text, wait=1.5):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton('127.0.0.1'))
    s.settimeout(wait)
    s.sendto(text.encode() if isinstance(text, str) else text, (GROUP, PORT))
    try:
        data, _ = s.recvfrom(65536)
    except socket.timeout:
        return None
    return data.decode(errors='replace')

def show(name, reply):
    if reply is None:
        print(name, 'silent'); return
    if 'MatchingRuleNotSupported' in reply:
        print(name, 'fault'); return
    mid = re.search(r'<a:MessageID>([^<]*)<', reply)
    rel = re.search(r'<a:RelatesTo>([^<]*)<', reply)
    num = re.search(r'MessageNumber="(\d+)" InstanceId="(\d+)"', reply)
    xa = re.search(r'<d:XAddrs>([^<]*)<', reply)
    print(name, 'answered', mid.group(1) if mid else '-', rel.group(1) if rel else '-',
          num.group(1) if num else '-', num.group(2) if num else '-', xa.group(1) if xa else '-')

def listen(seconds):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('', PORT))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, struct.pack('4s4s', socket.inet_aton(GROUP), socket.inet_aton('127.0.0.1')))
    print('listening', flush=True)
    end = time.time() + seconds
    while time.time() < end:
        s.settimeout(max(0.05, end - time.time()))
        try:
            data, _ = s.recvfrom(65536)
        except socket.timeout:
            break
        t = data.decode(errors='replace')
        for kind in ('Hello', 'Bye'):
            if '<wsd:%s>' % kind in t:
                mv = re.search(r'MetadataVersion>(\d+)<', t)
                xa = re.search(r'XAddrs>([^<]*)<', t)
                print('seen', kind, mv.group(1) if mv else '-', xa.group(1) if xa else '-', flush=True)

cases = sys.argv[1:]
if cases and cases[0] == 'listen':
    listen(float(cases[1])); sys.exit(0)
fixed = 'uuid:' + str(uuid.uuid4())
for c in cases:
    if c == 'noscopes': show(c, ask(probe('uuid:' + str(uuid.uuid4()))))
    elif c == 'emptyscopes': show(c, ask(probe('uuid:' + str(uuid.uuid4()), '')))
    elif c == 'selfclosing': show(c, ask(probe('uuid:' + str(uuid.uuid4())).replace('</d:Probe>', '<d:Scopes /></d:Probe>')))
    elif c == 'foreignfirst': show(c, ask(probe('uuid:' + str(uuid.uuid4()), 'onvif://www.example.org/x onvif://www.onvif.org/type')))
    elif c == 'typeprefix': show(c, ask(probe('uuid:' + str(uuid.uuid4()), 'onvif://www.onvif.org/type')))
    elif c in ('repeat1', 'repeat2'): show(c, ask(probe(fixed)))
    elif c == 'urnattr': show(c, ask(probe('urn:uuid:' + str(uuid.uuid4()), extra=' xmlns:x="urn:y" x:a="1"')))
    elif c == 'badtype': show(c, ask(probe('uuid:' + str(uuid.uuid4()), 'onvif://www.onvif.org/type', matchby=' MatchBy="BADTYPE"')))
    elif c == 'big': show(c, ask(probe('uuid:' + str(uuid.uuid4())) + ' ' * 4096))
    elif c == 'garbage':
        import random
        random.seed(3)
        base = probe('uuid:' + str(uuid.uuid4())).encode()
        for i in range(40):
            b = bytearray(base)
            for _ in range(5): b[random.randrange(len(b))] = random.randrange(256)
            ask(bytes(b[:random.randrange(1, len(b))]), 0.05)
        show(c, ask(probe('uuid:' + str(uuid.uuid4()))))
