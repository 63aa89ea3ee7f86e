#!/usr/bin/env bash
# Fails if a link of the project's documents leads to no file: every
# relative target of a [text](target) in the Markdown files of SOURCE and
# SOURCE/docs. Links that name a scheme (https:, mailto:) are not followed.
#   check_links.sh SOURCE
set -euo pipefail
cd "$1"
broken=0
for document in *.md docs/*.md; do
  while IFS= read -r target; do
    target=${target%%#*}
    [[ -z $target || $target =~ ^[a-z]+: ]] && continue
    [[ -e $(dirname "$document")/$target ]] && continue
    echo "$document links to no file: $target"
    broken=1
  done < <(grep -o '\]([^)]*)' "$document" | sed 's/^](\(.*\))$/\1/')
done
exit "$broken"
