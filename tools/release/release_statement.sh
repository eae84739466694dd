# The release statement that release.sh and game_release.sh sign beside their manifests (sourced by both):
#
#   {"serial": N, "expires": "YYYY-MM-DDTHH:MM:SSZ", "key_id": "<64 hex>", "signature": "<base64>",
#    "certificate": {…}}
#
# "serial" is higher than that of every earlier release of the same kind: by default the time in seconds
# since 1970, or one more than the serial the host folder holds when that is not lower. "expires" is
# --expires-in days (default 30) from now, in UTC: launchers refuse the statement after it, so a release
# is signed again (a new serial, the same files) before then. "key_id" is the SHA-256 of the raw 32-byte
# public key. The signature is the Ed25519 signature, by the release key, of these lines joined by line
# feeds without a final one:
#
#   veltrana-release
#   KIND          launcher or game
#   VERSION
#   SHA256        of what the manifest hands out (the archive; the game's manifest.json), lower-case hex
#   SIZE          its length in bytes, decimal
#   SERIAL
#   EXPIRES
#   KEY_ID
#
# "certificate" is the root's certificate of the release key as certify_key.sh writes it (--certificate
# FILE; by default release-key.json beside the signing key, when there is one), copied as it is.
# Launchers built with a root key require it; others ignore it.
#
# The caller defines fail() and the folder `staging`.

# Checks the --serial and --expires-in values given (empty: the defaults).
statement_check_options() {
    local serial="$1" days="$2"
    if [ -n "$serial" ] && ! [[ "$serial" =~ ^[1-9][0-9]{0,14}$ ]]; then
        fail "the serial '$serial' must be a whole number from 1 to 15 digits"
    fi
    if [ -n "$days" ] && ! [[ "$days" =~ ^[1-9][0-9]{0,2}$ && "$days" -le 366 ]]; then
        fail "--expires-in '$days' must be a number of days from 1 to 366"
    fi
}

# The serial of the statement in FILE: the first "serial" member at the indentation INDENT; empty when
# there is none.
statement_serial_in() {
    local file="$1" indent="$2"
    [ -f "$file" ] || return 0
    sed -n "s/^$indent\"serial\": \\([0-9][0-9]*\\),\$/\\1/p" "$file" | head -n 1
}

# The serial to sign: REQUESTED when given, else the time or one more than PREVIOUS. Fails when it is not
# higher than PREVIOUS.
statement_serial() {
    local requested="$1" previous="$2" serial
    serial="${requested:-$(date -u +%s)}"
    if [ -n "$previous" ] && [ "$serial" -le "$previous" ]; then
        [ -z "$requested" ] || fail "the serial $requested is not higher than $previous, which the host folder holds"
        serial=$((previous + 1))
    fi
    printf '%s' "$serial"
}

# The moment DAYS days from now, in UTC.
statement_expires() { date -u -d "+${1:-30} days" +%Y-%m-%dT%H:%M:%SZ; }

# The key id of the secret key KEY: the SHA-256 of its raw public key.
statement_key_id() {
    openssl pkey -in "$1" -pubout -outform DER 2>/dev/null | tail -c 32 | sha256sum | cut -c1-64
}

# Signs TEXT (no final line feed) with KEY and prints the base64 signature.
statement_sign() {
    printf '%s' "$2" > "$staging/statement.txt"
    openssl pkeyutl -sign -rawin -inkey "$1" -in "$staging/statement.txt" -out "$staging/statement.bin" ||
        fail "signing with $1 failed"
    [ "$(wc -c < "$staging/statement.bin")" -eq 64 ] || fail "the signature is not 64 bytes long"
    base64 -w 0 "$staging/statement.bin"
}

# The certificate to put into the statements signed with KEY: FILE, or release-key.json beside KEY
# when FILE is empty. Prints its one line, nothing when there is none; fails when it does not certify
# KEY.
statement_certificate() {
    local file="$1" key="$2" line raw
    if [ -z "$file" ]; then
        file="$(dirname "$key")/release-key.json"
        [ -f "$file" ] || return 0
    fi
    [ -r "$file" ] || fail "cannot read the certificate $file"
    line="$(head -n 1 "$file")"
    [ "$(wc -l < "$file")" -le 1 ] && [[ "$line" =~ ^\{\"key\":\ \"([A-Za-z0-9+/=]{44})\",\ \"serial\":\ [0-9]+,\ \"expires\":\ \"[0-9TZ:-]+\",\ \"signature\":\ \"[A-Za-z0-9+/=]{88}\"\}$ ]] ||
        fail "$file is no certificate as certify_key.sh writes it"
    raw="$(openssl pkey -in "$key" -pubout -outform DER 2>/dev/null | tail -c 32 | base64 -w 0)"
    [ "${BASH_REMATCH[1]}" = "$raw" ] || fail "$file certifies another key than $key"
    printf '%s' "$line"
}

# The statement's members for KIND VERSION SHA256 SIZE SERIAL EXPIRES, signed with KEY, one a line, each
# line after INDENT; then CERTIFICATE, when given.
statement_members() {
    local key="$1" kind="$2" version="$3" digest="$4" size="$5" serial="$6" expires="$7" indent="$8"
    local certificate="${9:-}" key_id
    key_id="$(statement_key_id "$key")"
    [[ "$key_id" =~ ^[0-9a-f]{64}$ ]] || fail "cannot read the public half of $key"
    local text="veltrana-release"$'\n'"$kind"$'\n'"$version"$'\n'"$digest"$'\n'"$size"$'\n'"$serial"$'\n'"$expires"$'\n'"$key_id"
    local signature
    signature="$(statement_sign "$key" "$text")"
    printf '%s"serial": %s,\n%s"expires": "%s",\n%s"key_id": "%s",\n%s"signature": "%s"' "$indent" "$serial" \
        "$indent" "$expires" "$indent" "$key_id" "$indent" "$signature"
    [ -z "$certificate" ] || printf ',\n%s"certificate": %s' "$indent" "$certificate"
}
