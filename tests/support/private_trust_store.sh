#!/bin/sh
# Runs a command with a company's root certificate added to the system's store of certificate
# authorities by update-ca-certificates, as an administrator adds one on Debian, but in a mount
# namespace of its own: what update-ca-certificates changes is a private copy of /etc/ssl/certs,
# made in the caller's folder and mounted over the store inside the namespace alone. The
# machine's own files are only read; the mount goes with the namespace, whatever becomes of the
# command, and the folder is the caller's to remove.
#   private_trust_store.sh CA_FILE FOLDER COMMAND [ARGUMENT...]   (as root; the command replaces it)
set -eu

if [ "${QUORVEL_PRIVATE_TRUST_STORE:-}" != inside ]; then
  exec env QUORVEL_PRIVATE_TRUST_STORE=inside unshare --mount --propagation private -- /bin/sh "$0" "$@"
fi
unset QUORVEL_PRIVATE_TRUST_STORE
ca_file=$1
folder=$2
shift 2

mkdir "$folder/certs" "$folder/local" "$folder/no-hooks"
cp -a /etc/ssl/certs/. "$folder/certs/"
mount --bind "$folder/certs" /etc/ssl/certs

# The root stands in a folder of its own, where update-ca-certificates finds local roots, so that
# the store's other entries stay as they are. Java's keystore and the other hooks stay out:
# libcurl reads OpenSSL's store alone.
cp "$ca_file" "$folder/local/quorvel-test-company-root.crt"
# What it says (openssl rehash warns of the bundle) is shown only when it fails.
update-ca-certificates --localcertsdir "$folder/local" --hooksdir "$folder/no-hooks" >"$folder/update.log" 2>&1 ||
  { cat "$folder/update.log" >&2; exit 1; }

exec "$@"
