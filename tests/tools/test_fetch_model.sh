#!/usr/bin/env bash
# Runs scripts/fetch-model against local archives and checks that a model
# folder appears only when the archive is sound and complete.
set -euo pipefail
fetch=$(cd "$(dirname "$0")/../.." && pwd)/scripts/fetch-model
name=sherpa-onnx-streaming-zipformer-ar_en_id_ja_ru_th_vi_zh-2025-02-10
files=(
  encoder-epoch-75-avg-11-chunk-16-left-128.int8.onnx
  decoder-epoch-75-avg-11-chunk-16-left-128.onnx
  joiner-epoch-75-avg-11-chunk-16-left-128.int8.onnx
  tokens.txt
)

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
make_archive "$root/no-tokens.tar.bz2" tokens.txt
make_archive "$root/no-encoder.tar.bz2" "${files[0]}"
head -c 200 "$root/good.tar.bz2" >"$root/truncated.tar.bz2"
echo "not an archive" >"$root/garbage.tar.bz2"
mkdir "$root/space dir" && cp "$root/good.tar.bz2" "$root/space dir/good.tar.bz2"

failures=0
# case | address | HOME | exit status | message part | model folder afterwards
cases=(
  "local path|$root/good.tar.bz2|home|0|model ready at|complete"
  "path with a space|$root/space dir/good.tar.bz2|home/|0|model ready at|complete"
  "file URL|file://$root/good.tar.bz2|home|0|model ready at|complete"
  "already present|$root/good.tar.bz2|present|0|model already present at|untouched"
  "missing tokens|$root/no-tokens.tar.bz2|home|1|lacks $name/tokens.txt|absent"
  "missing encoder|$root/no-encoder.tar.bz2|home|1|lacks $name/${files[0]}|absent"
  "truncated archive|$root/truncated.tar.bz2|home|1|archive is damaged|absent"
  "not an archive|$root/garbage.tar.bz2|home|1|archive is damaged|absent"
  "no such path|$root/nowhere.tar.bz2|home|1|download failed|absent"
  "no such URL|file://$root/nowhere.tar.bz2|home|1|download failed|absent"
  "HOME unset|$root/good.tar.bz2|unset|1|HOME is not set|none"
  "HOME empty|$root/good.tar.bz2|empty|1|HOME is not set|none"
)

for row in "${cases[@]}"; do
  IFS='|' read -r label url home want_status want_text want_model <<<"$row"
  h=$(mktemp -d -p "$root")
  dest=$h/.lectaro/models/$name
  env_home=(HOME="$h")
  case $home in
    home/) env_home=(HOME="$h/") ;;
    present) mkdir -p "$dest" && echo mine >"$dest/marker" ;;
    unset) env_home=(-u HOME) ;;
    empty) env_home=(HOME=) ;;
  esac

  status=0
  out=$(cd "$h" && env "${env_home[@]}" LECTARO_MODEL_URL="$url" "$fetch" 2>&1) || status=$?

  problems=()
  [[ $status == "$want_status" ]] || problems+=("exit status $status, expected $want_status")
  [[ $out == *"$want_text"* ]] || problems+=("no message containing '$want_text'")
  case $want_model in
    complete)
      for f in "${files[@]}"; do
        [[ $(cat "$dest/$f" 2>/dev/null) == "$f" ]] || problems+=("$f not in the model folder")
      done ;;
    untouched)
      [[ $(ls "$dest") == marker ]] || problems+=("existing model folder was changed") ;;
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
