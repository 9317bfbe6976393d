#!/usr/bin/env bash
# whisper-tools-test.sh <random-checkpoint> <convert> <check> <tokenizer folder>
# Generates a micro checkpoint, converts it and decodes a speech clip with the result.
set -euo pipefail
generate=$1 convert=$2 check=$3 tokenizer=$4
clip=/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$generate" "$scratch/checkpoint" --width 64 --layers 2 --heads 4 --seed 11
folder=$("$convert" "$scratch/checkpoint" "$scratch/models" --tokenizer "$tokenizer")
[[ $folder == "$scratch/models/openai_whisper-base" ]] || { echo "unexpected variant folder $folder"; exit 1; }

if [[ ! -f $clip ]]; then
  echo "pocketsphinx-testdata is missing; decoding skipped"
  exit 0
fi
tokens=$("$check" "$folder" "$clip")
echo "tokens: $tokens"
# Integer ids below the vocabulary size, at most one context of them, on one line.
[[ $tokens =~ ^[0-9]+( [0-9]+)*$ ]] || { echo "not a line of token ids"; exit 1; }
count=$(wc -w <<<"$tokens")
(( count >= 1 && count <= 221 )) || { echo "unexpected token count $count"; exit 1; }
for t in $tokens; do (( t < 51865 )) || { echo "token $t outside the vocabulary"; exit 1; }; done

# A damaged folder fails with a message naming the file.
rm "$folder/TextDecoder.mlmodelc/model.json"
if "$check" "$folder" "$clip" 2>"$scratch/error"; then echo "damaged folder accepted"; exit 1; fi
grep -q "TextDecoder.mlmodelc/model.json" "$scratch/error" || { cat "$scratch/error"; exit 1; }
