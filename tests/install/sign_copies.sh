#!/bin/bash
# sign_copies.sh TOP DIST CERTS WORK: signs copies of the launchers in DIST
# with script/sign and the certificates of make_cert.sh. A signed copy must
# verify against the CA that issued the certificate and not against another,
# and differ from the launcher only by the signature; a wrong or unset
# password must leave no file. The password must show nowhere: not in any
# output, nor on osslsigncode's command line or in its environment.
set -e
top=$1 dist=$2 certs=$3 work=$4
password=$LAUNCHER_SIGN_PASSWORD
rm -rf "$work"
mkdir -p "$work/spy"
# Stands in for osslsigncode, writing down what other processes can see.
cat >"$work/spy/osslsigncode" <<END
#!/bin/bash
echo "\$0 \$*" >>"$work/spy.log"
env >>"$work/spy.log"
exec $(command -v osslsigncode) "\$@"
END
chmod +x "$work/spy/osslsigncode"

sign() { # sign PASSWORD_KIND P12 IN OUT, in a subshell
    export PATH=$work/spy:$PATH
    case $1 in
        right) export LAUNCHER_SIGN_PASSWORD=$password ;;
        empty) export LAUNCHER_SIGN_PASSWORD= ;;
        wrong) export LAUNCHER_SIGN_PASSWORD="not $password" ;;
        unset) unset LAUNCHER_SIGN_PASSWORD ;;
    esac
    "$top/script/sign" "$certs/$2" "$3" "$4"
}

# p12        password  signs
while read -r p12 kind signs; do
    for name in startproduct startsetup; do
        echo "$name.exe with $p12, password $kind"
        out=$work/$kind/$name.exe
        status=0
        log=$( (sign $kind $p12 "$dist/$name.exe" "$out") 2>&1) || status=$?
        echo "$log"
        if grep -qF -- "$password" <<<"$log"; then echo "the password was printed" >&2; exit 1; fi
        if [ $signs = no ]; then
            [ $status -ne 0 ]
            [ ! -e "$out" ]
            [ ! -e "$out.part" ]
            continue
        fi
        [ $status -eq 0 ]
        osslsigncode verify -CAfile "$certs/ca.pem" -in "$out" >/dev/null
        if osslsigncode verify -CAfile "$certs/other-ca.pem" -in "$out" >/dev/null 2>&1; then
            echo "verified against a CA that did not issue the certificate" >&2
            exit 1
        fi
        python3 "$(dirname "$0")/pe_signed.py" "$dist/$name.exe" "$out"
    done
done <<END
signer.p12 right yes
nopass.p12 empty yes
signer.p12 wrong no
signer.p12 unset no
END
[ -s "$work/spy.log" ]
if grep -qF -- "$password" "$work/spy.log"; then
    echo "osslsigncode's command line or environment held the password" >&2
    exit 1
fi
