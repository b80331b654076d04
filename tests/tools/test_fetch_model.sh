#!/usr/bin/env bash
# Runs scripts/fetch-model against local archives and a local https server and
# checks that a model folder appears only when the archive is sound and the
# program's model check accepts what it holds, that only the model's regular
# files are installed, owned by the running user with modes from its umask,
# that anything the check refuses at the model folder's path is replaced, and
# that killed runs leave nothing behind for long.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
name=$(<"$repo/src/asr/model_name.txt")
mapfile -t files <"$repo/src/asr/model_files.txt"
tokens=${files[3]}

root=$(mktemp -d)
chmod 755 "$root"
mounted=
cleanup() {
  [[ -z ${server_PID:-} ]] || kill "$server_PID" 2>/dev/null || true
  [[ -z $mounted ]] || umount "$mounted" 2>/dev/null || true
  rm -rf -- "$root"
}
trap cleanup EXIT

model=$root/model
"$repo/tools/make-test-model" "$model" một hai ba
"$repo/tools/make-test-model" --damage encoder-truncated "$root/model-truncated" một hai ba

# fetch-model runs from a copy of the tree, so that each run finds the model
# check it is meant to: the program's own, a crashing one, or none.
# make_tree FOLDER: such a copy, without a model check.
make_tree() {
  mkdir -p "$1/scripts" "$1/src/asr" "$1/build"
  cp "$repo/scripts/fetch-model" "$1/scripts/"
  cp "$repo/src/asr/model_name.txt" "$repo/src/asr/model_files.txt" "$1/src/asr/"
}
make_tree "$root/tree"
check=$root/tree/build/lectaro-check-model
[[ -x $repo/build/lectaro-check-model ]] || {
  echo "test_fetch_model: build the program first: $repo/build/lectaro-check-model is missing" >&2
  exit 1
}
# A copy, not a link: the read-only case runs as another user, who may not
# reach the repository's folder.
cp "$repo/build/lectaro-check-model" "$check"
make_tree "$root/tree-unbuilt"
make_tree "$root/tree-crashing"
printf '#!/bin/sh\nexit 134\n' >"$root/tree-crashing/build/lectaro-check-model"
chmod +x "$root/tree-crashing/build/lectaro-check-model"

# make_archive OUT MODEL [FILE-TO-LEAVE-OUT]: the model folder packed as the
# release packs it, with its sample waves beside the model files.
make_archive() {
  local stage
  stage=$(mktemp -d -p "$root")
  mkdir "$stage/$name" "$stage/$name/test_wavs"
  for f in "${files[@]}"; do
    [[ $f == "${3:-}" ]] || cp "$2/$f" "$stage/$name/$f"
  done
  echo wav >"$stage/$name/test_wavs/0.wav"
  tar -cjf "$1" -C "$stage" "$name"
}

# craft ARCHIVE KIND: an archive no tar run made, with the test model's files.
craft() {
  python3 - "$1" "$2" "$root" "$name" "$model" "${files[@]}" <<'EOF'
import io, os, sys, tarfile

out, kind, root, name, model, *files = sys.argv[1:]


def entry(path, type=tarfile.REGTYPE, data=b"", mode=0o644, owner=4242, link=""):
    info = tarfile.TarInfo(path)
    info.type, info.mode, info.uid, info.gid, info.linkname = type, mode, owner, owner, link
    info.size = len(data)
    if type == tarfile.CHRTYPE:
        info.devmajor, info.devminor = 1, 3
    return info, io.BytesIO(data)


def model_file(f, **kw):
    with open(os.path.join(model, f), "rb") as source:
        return entry(f"{name}/{f}", data=source.read(), **kw)


encoder, decoder, joiner, tokens = files
if kind == "hostile":
    entries = [
        entry(name, tarfile.DIRTYPE, mode=0o7777, owner=0),
        model_file(encoder, mode=0o4777, owner=0),
        model_file(decoder, mode=0o2777),
        model_file(joiner, mode=0o1777),
        model_file(tokens, mode=0o400),
        entry(f"{name}/null", tarfile.CHRTYPE, mode=0o666, owner=0),
        entry(f"{name}/fifo", tarfile.FIFOTYPE, mode=0o666),
        entry(f"{name}/su", data=b"#!/bin/sh\n", mode=0o4755, owner=0),
        entry(f"{name}/passwd", tarfile.SYMTYPE, link="/etc/passwd"),
        entry(f"{name}/hard", tarfile.LNKTYPE, link=f"{name}/{tokens}"),
    ]
elif kind == "parent escape":
    entries = [model_file(f) for f in files] + [entry("../escaped-parent", data=b"x")]
elif kind == "absolute escape":
    entries = [model_file(f) for f in files] + [entry(f"{root}/escaped-absolute", data=b"x")]
elif kind == "link escape":
    entries = [model_file(f) for f in files] + [
        entry(f"{name}/up", tarfile.SYMTYPE, link=f"{root}/escaped-dir"),
        entry(f"{name}/up/escaped-link", data=b"x"),
    ]
elif kind == "tokens-link":
    entries = [model_file(f) for f in files[:3]]
    entries.append(entry(f"{name}/{tokens}", tarfile.SYMTYPE, link="/etc/passwd"))
elif kind == "tokens-hard-link":
    entries = [model_file(f) for f in files[:3]]
    entries.append(entry(f"{name}/{tokens}", tarfile.LNKTYPE, link=f"{name}/{encoder}"))
elif kind == "encoder-twice":
    entries = [model_file(f) for f in files] + [entry(f"{name}/{encoder}", data=b"other")]
elif kind == "encoder-empty":
    entries = [model_file(f) for f in files[1:]] + [entry(f"{name}/{encoder}")]
elif kind == "text files":
    entries = [entry(f"{name}/{f}", data=f"{f}\n".encode()) for f in files]
elif kind == "zeros":
    entries = [entry(f"{name}/{f}", data=bytes(4 << 20)) for f in files]
elif kind == "noise":
    entries = [entry(f"{name}/{f}", data=os.urandom(1 << 20)) for f in files]
with tarfile.open(out, "w:bz2", format=tarfile.GNU_FORMAT) as tar:
    for info, data in entries:
        tar.addfile(info, data)
EOF
}

mkdir "$root/www"
make_archive "$root/www/good.tar.bz2" "$model"
good=$root/www/good.tar.bz2
make_archive "$root/no-tokens.tar.bz2" "$model" $tokens
make_archive "$root/no-encoder.tar.bz2" "$model" "${files[0]}"
make_archive "$root/truncated-encoder.tar.bz2" "$root/model-truncated"
for kind in hostile "parent escape" "absolute escape" "link escape" tokens-link tokens-hard-link encoder-twice encoder-empty "text files" zeros noise; do
  craft "$root/$kind.tar.bz2" "$kind"
done
head -c 200 "$good" >"$root/truncated.tar.bz2"
echo "not an archive" >"$root/garbage.tar.bz2"
mkdir "$root/space dir" && cp "$good" "$root/space dir/good.tar.bz2"

# A curl that hands out the test archive for the release address.
mkdir "$root/release-curl"
cat >"$root/release-curl/curl" <<EOF
#!/usr/bin/env bash
while ((\$#)); do [[ \$1 == --output ]] && cp -- "$good" "\$2"; shift; done
exit 0
EOF
chmod +x "$root/release-curl/curl"

# An https server, trusted through CURL_CA_BUNDLE, that serves www/ and
# redirects /to-http and /to-https to good.tar.bz2 on a plain and an https
# server, and that plain server.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$root/key.pem" -out "$root/cert.pem" 2>/dev/null
coproc server {
  exec python3 - "$root/www" "$root/cert.pem" "$root/key.pem" <<'EOF'
import functools, http.server, ssl, sys, threading

www, cert, key = sys.argv[1:]


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        to = {"/to-http": f"http://127.0.0.1:{plain.server_port}/good.tar.bz2",
              "/to-https": f"https://127.0.0.1:{secure.server_port}/good.tar.bz2"}.get(self.path)
        if to is None:
            return super().do_GET()
        self.send_response(302)
        self.send_header("Location", to)
        self.end_headers()


handler = functools.partial(Handler, directory=www)
plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
secure = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
secure.socket = context.wrap_socket(secure.socket, server_side=True)
for server in (plain, secure):
    threading.Thread(target=server.serve_forever, daemon=True).start()
print(secure.server_port, plain.server_port, flush=True)
threading.Event().wait()
EOF
}
read -t 60 -r https_port http_port <&"${server[0]}" ||
  { echo "FAIL the https server did not report its ports within 60 s"; exit 1; }
https=https://127.0.0.1:$https_port

failures=0
# case | address ("release": the default one) | what stands beforehand | exit status | message part | model folder afterwards
cases=(
  "local path|$good|home|0|model ready at|complete"
  "path with a space|$root/space dir/good.tar.bz2|home/|0|model ready at|complete"
  "file URL|file://$good|home|0|model ready at|complete"
  "https URL|$https/good.tar.bz2|home|0|model ready at|complete"
  "https redirect to https|$https/to-https|home|0|model ready at|complete"
  "https redirect to plain http|$https/to-http|home|1|redirects to an address that is not https|absent"
  "plain http URL|http://127.0.0.1:$http_port/good.tar.bz2|home|1|is not an https address|none"
  "release archive that is not the release's|release|home|1|is not the release's archive: its SHA-256 is|absent"
  "devices, FIFOs, links, set-id and foreign owners in the archive|$root/hostile.tar.bz2|home|0|model ready at|complete"
  "a member outside the model folder|$root/parent escape.tar.bz2|home|1|archive's ../escaped-parent leads outside the model folder|absent"
  "an absolute member|$root/absolute escape.tar.bz2|home|1|leads outside the model folder|absent"
  "a member behind a link that leads outside|$root/link escape.tar.bz2|home|0|model ready at|complete"
  "model files the check refuses|$root/text files.tar.bz2|home|1|refused by the model check|absent"
  "truncated encoder|$root/truncated-encoder.tar.bz2|home|1|${files[0]}|absent"
  "empty encoder|$root/encoder-empty.tar.bz2|home|1|archive's $name/${files[0]} is empty|absent"
  "tokens a symbolic link|$root/tokens-link.tar.bz2|home|1|archive's $name/$tokens is not a regular file|absent"
  "tokens a hard link|$root/tokens-hard-link.tar.bz2|home|1|archive's $name/$tokens is not a regular file|absent"
  "encoder twice|$root/encoder-twice.tar.bz2|home|1|holds $name/${files[0]} twice|absent"
  "already present|$good|present|0|model already present at|untouched"
  "present, empty encoder|$good|empty encoder|0|replaced a model folder that the model check refuses|complete"
  "present, text files|$good|text files|0|replaced a model folder that the model check refuses|complete"
  "only $tokens|$good|incomplete|0|replaced a model folder that the model check refuses|complete"
  "plain file in its place|$good|plain file|0|replaced a file that is not a folder|complete"
  "dangling link in its place|$good|dangling link|0|replaced a symbolic link that leads to no folder|complete"
  "incomplete, damaged archive|$root/garbage.tar.bz2|incomplete|1|archive is damaged|kept as it was"
  "incomplete, archive lacks tokens|$root/no-tokens.tar.bz2|incomplete|1|lacks $name/$tokens|kept as it was"
  "incomplete, archive the check refuses|$root/text files.tar.bz2|incomplete|1|refused by the model check|kept as it was"
  "present, the check crashes|$good|crashing check|1|did not run (exit status 134)|untouched"
  "no model check, none can be built|$good|unbuilt check|1|cannot build the model check|none"
  "work of a killed run|$good|leftover|0|model ready at|complete"
  "old model folder a killed run moved aside, read-only, another user|$good|read-only leftover|0|model ready at|complete"
  "disk full while unpacking|$root/zeros.tar.bz2|small disk|1|the disk is full|absent"
  "disk full while downloading|file://$root/noise.tar.bz2|small disk|1|the disk is full|absent"
  "another run holds the lock|$good|locked|1|another fetch-model is running|absent"
  "missing tokens|$root/no-tokens.tar.bz2|home|1|lacks $name/$tokens|absent"
  "missing encoder|$root/no-encoder.tar.bz2|home|1|lacks $name/${files[0]}|absent"
  "truncated archive|$root/truncated.tar.bz2|home|1|archive is damaged|absent"
  "not an archive|$root/garbage.tar.bz2|home|1|archive is damaged|absent"
  "no such path|$root/nowhere.tar.bz2|home|1|download failed|absent"
  "no such URL|file://$root/nowhere.tar.bz2|home|1|download failed|absent"
  "HOME unset|$good|unset|1|HOME is not set|none"
  "HOME not UTF-8|$good|not utf-8|1|HOME is not valid UTF-8|none"
  "HOME folder missing|$good|missing|1|home folder $root|none"
  "HOME empty: the current folder|$good|empty|0|model ready at .lectaro/models/$name|complete"
)

# Every run has this umask, so that modes the archive gives show.
umask_run=027
for row in "${cases[@]}"; do
  IFS='|' read -r label url home want_status want_text want_model <<<"$row"
  h=$(mktemp -d -p "$root")
  dest=$h/.lectaro/models/$name
  fetch=$root/tree/scripts/fetch-model
  env_home=(HOME="$h")
  env_url=(LECTARO_MODEL_URL="$url")
  # An empty LECTARO_MODEL_URL leaves the release address.
  [[ $url != release ]] || env_url=(LECTARO_MODEL_URL= PATH="$root/release-curl:$PATH")
  prefix=()
  owner=$(id -u):$(id -g)
  case $home in
    home/) env_home=(HOME="$h/") ;;
    present)
      mkdir -p "$dest" && cp "$model"/* "$dest" && echo mine >"$dest/marker" ;;
    "empty encoder")
      mkdir -p "$dest" && cp "$model"/* "$dest" && : >"$dest/${files[0]}" ;;
    "text files")
      mkdir -p "$dest"
      for f in "${files[@]}"; do echo mine >"$dest/$f"; done ;;
    incomplete) mkdir -p "$dest" && echo mine >"$dest/$tokens" ;;
    "plain file") mkdir -p "${dest%/*}" && echo mine >"$dest" ;;
    "dangling link") mkdir -p "${dest%/*}" && ln -s "$h/nowhere" "$dest" ;;
    "crashing check")
      fetch=$root/tree-crashing/scripts/fetch-model
      mkdir -p "$dest" && cp "$model"/* "$dest" && echo mine >"$dest/marker" ;;
    "unbuilt check") fetch=$root/tree-unbuilt/scripts/fetch-model ;;
    leftover) mkdir -p "$h/.lectaro/models/.fetch-Kd82jq/$name" && echo part >"$h/.lectaro/models/.fetch-Kd82jq/$name/$tokens" ;;
    "read-only leftover")
      mkdir -p "$h/.lectaro/models/.fetch-Kd82jq/old/test_wavs"
      cp "$model"/* "$h/.lectaro/models/.fetch-Kd82jq/old/"
      if ((EUID == 0)); then
        # root removes read-only folders anyway; their owner does not.
        chown -R 65534:65534 "$h"
        prefix=(setpriv --reuid=65534 --regid=65534 --clear-groups)
        owner=65534:65534
      fi
      chmod 0555 "$h/.lectaro/models/.fetch-Kd82jq/old/test_wavs" "$h/.lectaro/models/.fetch-Kd82jq/old" ;;
    "small disk")
      if ! { ((EUID == 0)) && mount -t tmpfs -o size=256k,mode=0755 tmpfs "$h"; }; then
        echo "skip $label: mounting a small tmpfs needs root"
        continue
      fi
      mounted=$h ;;
    locked) mkdir -p "$h/.lectaro/models" && prefix=(flock -n "$h/.lectaro/models") ;;
    unset) env_home=(-u HOME) ;;
    "not utf-8") env_home=(HOME="$h/"$'\xff') ;;
    missing) env_home=(HOME="$h/nowhere") ;;
    empty) env_home=(HOME=) ;;
  esac
  before=$(cd "$h" && find . -printf '%p %y %s\n' 2>/dev/null | sort)

  status=0
  out=$(cd "$h" && umask "$umask_run" && "${prefix[@]}" env "${env_home[@]}" "${env_url[@]}" \
    CURL_CA_BUNDLE="$root/cert.pem" "$fetch" 2>&1) || status=$?

  problems=()
  [[ $status == "$want_status" ]] || problems+=("exit status $status, expected $want_status")
  [[ $out == *"$want_text"* ]] || problems+=("no message containing '$want_text'")
  case $want_model in
    complete)
      for f in "${files[@]}"; do
        cmp -s "$model/$f" "$dest/$f" || problems+=("$f is not the model's")
        [[ $(stat -c '%F %a %u:%g' "$dest/$f" 2>/dev/null) == "regular file 640 $owner" ]] ||
          problems+=("$f: $(stat -c '%F %a %u:%g' "$dest/$f" 2>&1 || true), expected a regular file 640 $owner")
      done
      [[ $(stat -c '%a %u:%g' "$dest" 2>/dev/null) == "750 $owner" ]] ||
        problems+=("model folder: $(stat -c '%a %u:%g' "$dest" 2>&1 || true), expected 750 $owner")
      [[ $(ls -A "$dest" 2>/dev/null | sort) == $(printf '%s\n' "${files[@]}" | sort) ]] ||
        problems+=("the model folder holds $(ls -A "$dest" 2>/dev/null | paste -sd ' ' || true)")
      "$check" "$dest" 2>/dev/null || problems+=("the model check refuses the model folder") ;;
    untouched)
      [[ $(cat "$dest/marker" 2>/dev/null) == mine ]] && cmp -s "$model/${files[0]}" "$dest/${files[0]}" ||
        problems+=("existing model folder was changed") ;;
    "kept as it was")
      [[ $(cd "$h" && find . -printf '%p %y %s\n' | sort) == "$before" ]] ||
        problems+=("what stood at the model folder was changed") ;;
    absent)
      [[ ! -e $dest ]] || problems+=("a model folder was left behind") ;;
    none)
      [[ -z $(ls -A "$h") ]] || problems+=("something was written") ;;
  esac
  if [[ -d $h/.lectaro/models ]] && [[ -n $(find "$h/.lectaro/models" -maxdepth 1 -name '.fetch-*') ]]; then
    problems+=("temporary folder left behind")
  fi
  escaped=$(find "$root" -name 'escaped*' 2>/dev/null || true)
  [[ -z $escaped ]] || problems+=("written outside the model folder: $escaped")

  if [[ -n $mounted ]]; then
    umount "$mounted"
    mounted=
  fi
  if ((${#problems[@]})); then
    failures=$((failures + 1))
    echo "FAIL $label: ${problems[*]}"
    printf '  output: %s\n' "$out"
  else
    echo "ok   $label"
  fi
done

((failures == 0))
