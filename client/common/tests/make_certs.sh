#!/bin/sh
# Makes the TLS test material in $1: a CA, a server certificate for localhost
# and 127.0.0.1, one for another name, an expired one (through "openssl ca")
# and one from an unknown CA, and a client certificate.
set -e
d=$1
cd "$d"
q() { "$@" >/dev/null 2>&1; }
q openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3 -subj "/CN=Test CA"
sign() { # name subject san
  q openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2"
  printf 'subjectAltName=%s\n' "$3" > "$1.ext"
  q openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.pem" -days 2 -extfile "$1.ext"
}
sign server "/CN=localhost" "DNS:localhost,IP:127.0.0.1"
sign other "/CN=other.example" "DNS:other.example"
sign client "/CN=client" "DNS:client"
# Expired: issued by the CA for a validity that ended yesterday.
mkdir -p ca.db
: > ca.db/index.txt
echo 1000 > ca.db/serial
cat > ca.cnf <<CNF
[ ca ]
default_ca = test
[ test ]
dir = $d/ca.db
database = \$dir/index.txt
serial = \$dir/serial
new_certs_dir = \$dir
certificate = $d/ca.pem
private_key = $d/ca.key
default_md = sha256
policy = any
copy_extensions = copy
[ any ]
commonName = supplied
CNF
q openssl req -newkey rsa:2048 -nodes -keyout expired.key -out expired.csr -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"
q openssl ca -batch -config ca.cnf -in expired.csr -out expired.pem -startdate 20200101000000Z -enddate 20200102000000Z
# Unknown CA: self-signed, right names.
q openssl req -x509 -newkey rsa:2048 -nodes -keyout unknown.key -out unknown.pem -days 2 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"
test -s expired.pem && test -s server.pem && test -s unknown.pem
