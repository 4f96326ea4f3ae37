#!/bin/sh
# The message catalogue of text domain "install", kept the gettext way: the
# template po/install.pot is extracted from the sources with xgettext, and
# every language of po/LINGUAS has its po/<lang>.po merged from it with
# msgmerge. The build compiles the .po files (cmake/catalogues.cmake).
#
#   po/catalogue.sh update   re-extract the template and merge every .po
#                            (what ./dev po runs); a new language in LINGUAS
#                            gets its .po from msginit
#   po/catalogue.sh check    fail when the template lacks a key of the
#                            sources or holds one they no longer have, or a
#                            .po misses a key, leaves one untranslated or
#                            fuzzy, or does not compile with msgfmt --check
#
# Files are rewritten only when more than their dates changed, so that an
# update with nothing new leaves the tree clean.
set -eu
LC_ALL=C
export LC_ALL
po=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$po")
domain=install
scratch=$(mktemp -d "${TMPDIR:-/tmp}/cvn-po.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

languages() {
  sed -e 's/#.*//' "$po/LINGUAS" | tr -s ' \t' '\n' | sed '/^$/d'
}

version() {
  sed -n 's/^project([^)]*VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt"
}

# extract FILE: the template as the sources give it now. Keys keep their
# blanks exactly; format keys get their c-format flag from xgettext.
extract() {
  (cd "$root" && find src -name '*.cpp' -o -name '*.h' | sort) > "$scratch/sources"
  (cd "$root" && xgettext --language=C++ --from-code=UTF-8 \
      --keyword=_ --keyword=N_ --add-comments=TRANSLATORS: --add-location=file \
      --package-name="Corvane Tools" --package-version="$(version)" \
      --copyright-holder="Corvane" \
      --files-from="$scratch/sources" --output=- 2>"$scratch/xgettext.err") |
    sed -e '1s/.*/# Message catalogue template of the Corvane Tools installer (text domain "install")./' \
        -e 's/^# This file is distributed under the same license as the .* package\./# This file is distributed under the same licence as Corvane Tools./' \
        -e 's/charset=CHARSET/charset=UTF-8/' > "$1"
  # The catalogue has no address for reports, and xgettext says so each time.
  grep -v -e 'msgid-bugs-address' -e 'Makevars' -e 'MSGID_BUGS_ADDRESS' \
    "$scratch/xgettext.err" >&2 || true
}

# keys FILE: the catalogue's keys with their flags, one entry a paragraph,
# without the header, locations, comments and translations.
keys() {
  msgattrib --no-obsolete --no-wrap --no-location --sort-output "$1" |
    awk 'BEGIN { RS = ""; ORS = "\n" }
         { n = split($0, line, "\n"); out = ""; header = 0
           for (i = 1; i <= n; i++) {
             if (line[i] == "msgid \"\"") header = 1
             if (line[i] ~ /^#,/) { flags = line[i]; sub(/ ?fuzzy,?/, "", flags)
                                    if (flags != "#,") out = out flags "\n" }
             else if (line[i] ~ /^msgid /) out = out line[i] "\n"
           }
           if (!header) print out }'
}

# same OLD NEW: the files differ at most in their creation and revision dates.
same() {
  [ -f "$1" ] || return 1
  grep -v -e '^"POT-Creation-Date:' -e '^"PO-Revision-Date:' "$1" > "$scratch/a"
  grep -v -e '^"POT-Creation-Date:' -e '^"PO-Revision-Date:' "$2" > "$scratch/b"
  cmp -s "$scratch/a" "$scratch/b"
}

update() {
  extract "$scratch/$domain.pot"
  if same "$po/$domain.pot" "$scratch/$domain.pot"; then
    echo "po: $domain.pot is up to date"
  else
    cp "$scratch/$domain.pot" "$po/$domain.pot"
    echo "po: $domain.pot extracted again"
  fi
  for lang in $(languages); do
    if [ ! -f "$po/$lang.po" ]; then
      msginit --no-translator --locale="$lang.UTF-8" --input="$po/$domain.pot" \
              --output-file="$po/$lang.po"
      echo "po: $lang.po started; translate it"
      continue
    fi
    msgmerge --quiet --previous --output-file="$scratch/$lang.po" "$po/$lang.po" "$po/$domain.pot"
    if same "$po/$lang.po" "$scratch/$lang.po"; then
      echo "po: $lang.po is up to date"
    else
      cp "$scratch/$lang.po" "$po/$lang.po"
      echo "po: $lang.po merged; look for fuzzy and untranslated entries"
    fi
  done
}

check() {
  status=0
  extract "$scratch/fresh.pot"
  keys "$scratch/fresh.pot" > "$scratch/fresh.keys"
  keys "$po/$domain.pot" > "$scratch/template.keys"
  if ! diff -u "$scratch/template.keys" "$scratch/fresh.keys" > "$scratch/diff"; then
    echo "po: $domain.pot is stale (- only in the template, + only in the sources); run ./dev po"
    sed -n '3,$p' "$scratch/diff"
    status=1
  fi
  for lang in $(languages); do
    file="$po/$lang.po"
    if [ ! -f "$file" ]; then
      echo "po: $lang is in LINGUAS but $lang.po is missing; run ./dev po"
      status=1
      continue
    fi
    keys "$file" > "$scratch/$lang.keys"
    if ! diff -u "$scratch/template.keys" "$scratch/$lang.keys" > "$scratch/diff"; then
      echo "po: $lang.po is not merged with the template (- missing, + not in it); run ./dev po"
      sed -n '3,$p' "$scratch/diff"
      status=1
    fi
    # msgattrib prints the header along with any entry it selects.
    if awk 'BEGIN { RS = "" } /msgid ""\nmsgstr/ && /#,[^\n]*fuzzy/ { f = 1 } END { exit !f }' \
        "$file"; then
      echo "po: the header of $lang.po is fuzzy"
      status=1
    fi
    msgattrib --only-fuzzy --no-obsolete --no-wrap "$file" |
      grep '^msgid ' | grep -vx 'msgid ""' > "$scratch/fuzzy" || true
    if [ -s "$scratch/fuzzy" ]; then
      echo "po: $lang.po has fuzzy entries"
      cat "$scratch/fuzzy"
      status=1
    fi
    msgattrib --untranslated --no-obsolete --no-wrap "$file" |
      grep '^msgid ' | grep -vx 'msgid ""' > "$scratch/untranslated" || true
    if [ -s "$scratch/untranslated" ]; then
      echo "po: $lang.po has untranslated entries"
      cat "$scratch/untranslated"
      status=1
    fi
    if ! msgfmt --check --output-file=/dev/null "$file"; then
      echo "po: $lang.po does not compile with msgfmt --check"
      status=1
    fi
  done
  [ $status -eq 0 ] && echo "po: the template and $(languages | tr '\n' ' ')are complete"
  return $status
}

case "${1:-}" in
  update) update ;;
  check) check ;;
  *) sed -n '7,13p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 64 ;;
esac
