#!/bin/bash
# make_cert.sh DIR: makes in DIR a throwaway CA, ca.pem, and a code-signing
# certificate it issued, with its key, in signer.p12 (protected by the
# password in LAUNCHER_SIGN_PASSWORD) and in nopass.p12. other-ca.pem is
# a CA that issued nothing here.
set -e
rm -rf "$1"
mkdir -p "$1"
cd "$1"
ca() { openssl req -x509 -newkey rsa:2048 -noenc -days 2 -subj "/CN=$1" -keyout "$2.key" -out "$2.pem" 2>/dev/null; }
ca "Launcher Test CA" ca
ca "Other Test CA" other-ca
openssl req -newkey rsa:2048 -noenc -subj "/CN=Launcher Test Signer" -keyout signer.key -out signer.csr 2>/dev/null
# osslsigncode verify needs only the chain up to a CA in -CAfile, valid
# now, since there is no time stamp; the usage is what Windows asks for.
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature \
    extendedKeyUsage=codeSigning >signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile signer.ext -out signer.pem 2>/dev/null
openssl pkcs12 -export -inkey signer.key -in signer.pem -passout env:LAUNCHER_SIGN_PASSWORD -out signer.p12
openssl pkcs12 -export -inkey signer.key -in signer.pem -passout pass: -out nopass.p12
