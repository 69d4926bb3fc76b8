#!/usr/bin/env bash
# One device-service request with a PasswordDigest token on the tunnel's socket:
#   soap_call.sh SOCKET USER PASSWORD BODY
set -eu
sock=$1 user=$2 pw=$3 body=$4
nonce=$(openssl rand 16 | base64 -w0)
created=$(date -u +%Y-%m-%dT%H:%M:%SZ)
digest=$( (echo -n "$nonce" | base64 -d; echo -n "$created$pw") | openssl dgst -sha1 -binary | base64 -w0)
curl -s --max-time 20 --unix-socket "$sock" -H 'Content-Type: application/soap+xml' --data-binary @- http://cam/onvif/device_service <<XML
<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" xmlns:tds="http://www.onvif.org/ver10/device/wsdl" xmlns:tt="http://www.onvif.org/ver10/schema"><s:Header><wsse:Security xmlns:wsse="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd" xmlns:wsu="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"><wsse:UsernameToken><wsse:Username>$user</wsse:Username><wsse:Password Type="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest">$digest</wsse:Password><wsse:Nonce>$nonce</wsse:Nonce><wsu:Created>$created</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header><s:Body>$body</s:Body></s:Envelope>
XML
