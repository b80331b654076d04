#!/usr/bin/env bash
# Runs scripts/fetch-model against local archives and checks that a model
# folder appears only when the archive is sound and complete, that anything
# but a complete model at its path is replaced, and that killed runs leave
# nothing behind for long.
set -euo pipefail
fetch=$(cd "$(dirname "$0")/../.." && pwd)/scripts/fetch-model
name=$(<"$(dirname "$0")/../../src/asr/model_name.txt")
mapfile -t files <"$(dirname "$0")/../../src/asr/model_files.txt"
tokens=${files[3]}

root=$(mktemp -d)
trap 'rm -rf -- "$root"' EXIT

# make_archive OUT [FILE-TO-LEAVE-OUT]
make_archive() {
  local stage
  stage=$(mktemp -d -p "$root")
  mkdir "$stage/$name" "$stage/$name/test_wavs"
  for f in "${files[@]}"; do
    [[ $f == "${2:-}" ]] || echo "$f" >"$stage/$name/$f"
  done
  echo wav >"$stage/$name/test_wavs/0.wav"
  tar -cjf "$1" -C "$stage" "$name"
}

make_archive "$root/good.tar.bz2"
make_archive "$root/no-tokens.tar.bz2" "$tokens"
make_archive "$root/no-encoder.tar.bz2" "${files[0]}"
head -c 200 "$root/good.tar.bz2" >"$root/truncated.tar.bz2"
echo "not an archive" >"$root/garbage.tar.bz2"
mkdir "$root/space dir" && cp "$root/good.tar.bz2" "$root/space dir/good.tar.bz2"

failures=0
# case | address | what HOME holds beforehand | exit status | message part | model folder afterwards
cases=(
  "local path|$root/good.tar.bz2|home|0|model ready at|complete"
  "path with a space|$root/space dir/good.tar.bz2|home/|0|model ready at|complete"
  "file URL|file://$root/good.tar.bz2|home|0|model ready at|complete"
  "already present|$root/good.tar.bz2|present|0|model already present at|untouched"
  "only tokens.txt|$root/good.tar.bz2|incomplete|0|replaced an incomplete model folder (it lacked ${files[*]:0:3})|complete"
  "plain file in its place|$root/good.tar.bz2|plain file|0|replaced a file that is not a folder|complete"
  "dangling link in its place|$root/good.tar.bz2|dangling link|0|replaced a symbolic link that leads to no folder|complete"
  "incomplete, damaged archive|$root/garbage.tar.bz2|incomplete|1|archive is damaged|kept as it was"
  "incomplete, archive lacks tokens|$root/no-tokens.tar.bz2|incomplete|1|lacks $name/$tokens|kept as it was"
  "work of a killed run|$root/good.tar.bz2|leftover|0|model ready at|complete"
  "another run holds the lock|$root/good.tar.bz2|locked|1|another fetch-model is running|absent"
  "missing tokens|$root/no-tokens.tar.bz2|home|1|lacks $name/$tokens|absent"
  "missing encoder|$root/no-encoder.tar.bz2|home|1|lacks $name/${files[0]}|absent"
  "truncated archive|$root/truncated.tar.bz2|home|1|archive is damaged|absent"
  "not an archive|$root/garbage.tar.bz2|home|1|archive is damaged|absent"
  "no such path|$root/nowhere.tar.bz2|home|1|download failed|absent"
  "no such URL|file://$root/nowhere.tar.bz2|home|1|download failed|absent"
  "HOME unset|$root/good.tar.bz2|unset|1|HOME is not set|none"
  "HOME not UTF-8|$root/good.tar.bz2|not utf-8|1|HOME is not valid UTF-8|none"
  "HOME folder missing|$root/good.tar.bz2|missing|1|home folder $root|none"
  "HOME empty: the current folder|$root/good.tar.bz2|empty|0|model ready at .lectaro/models/$name|complete"
)

for row in "${cases[@]}"; do
  IFS='|' read -r label url home want_status want_text want_model <<<"$row"
  h=$(mktemp -d -p "$root")
  dest=$h/.lectaro/models/$name
  env_home=(HOME="$h")
  lock=()
  case $home in
    home/) env_home=(HOME="$h/") ;;
    present)
      mkdir -p "$dest"
      for f in "${files[@]}" marker; do echo mine >"$dest/$f"; done ;;
    incomplete) mkdir -p "$dest" && echo mine >"$dest/$tokens" ;;
    "plain file") mkdir -p "${dest%/*}" && echo mine >"$dest" ;;
    "dangling link") mkdir -p "${dest%/*}" && ln -s "$h/nowhere" "$dest" ;;
    leftover) mkdir -p "$h/.lectaro/models/.fetch-Kd82jq/$name" && echo part >"$h/.lectaro/models/.fetch-Kd82jq/$name/$tokens" ;;
    locked) mkdir -p "$h/.lectaro/models" && lock=(flock -n "$h/.lectaro/models") ;;
    unset) env_home=(-u HOME) ;;
    "not utf-8") env_home=(HOME="$h/"$'\xff') ;;
    missing) env_home=(HOME="$h/nowhere") ;;
    empty) env_home=(HOME=) ;;
  esac
  before=$(cd "$h" && find . -printf '%p %y %s\n' 2>/dev/null | sort)

  status=0
  out=$(cd "$h" && "${lock[@]}" env "${env_home[@]}" LECTARO_MODEL_URL="$url" "$fetch" 2>&1) || status=$?

  problems=()
  [[ $status == "$want_status" ]] || problems+=("exit status $status, expected $want_status")
  [[ $out == *"$want_text"* ]] || problems+=("no message containing '$want_text'")
  case $want_model in
    complete)
      for f in "${files[@]}"; do
        [[ $(cat "$dest/$f" 2>/dev/null) == "$f" ]] || problems+=("$f not in the model folder")
      done ;;
    untouched)
      [[ $(cat "$dest/marker" "$dest/$tokens" 2>/dev/null) == $'mine\nmine' ]] ||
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

  if ((${#problems[@]})); then
    failures=$((failures + 1))
    echo "FAIL $label: ${problems[*]}"
    printf '  output: %s\n' "$out"
  else
    echo "ok   $label"
  fi
done

((failures == 0))
