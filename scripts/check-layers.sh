#!/bin/sh
# Checks the layering that the build also enforces, with a readable message:
# each folder includes only its own headers and those of the layers below it,
# and bankkit branches on a bank's format only inside its table of formats.
set -eu
cd "$(dirname "$0")/.."
status=0

# folder: the folders whose headers it may include (by path from the root).
allowed() {
  case "$1" in
    formats) echo "formats" ;;
    common) echo "formats common" ;;
    zarnotek) echo "formats common zarnotek" ;;
    felskaro) echo "formats common felskaro" ;;
    bankkit) echo "formats common bankkit" ;;
  esac
}

for folder in formats common zarnotek felskaro bankkit; do
  ok=$(allowed "$folder")
  for file in $(git ls-files --cached --others --exclude-standard "$folder/*.cpp" "$folder/*.h"); do
    [ -f "$file" ] || continue
    for inc in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"/]*\)\/[^"]*".*/\1/p' "$file"); do
      case " $ok " in
        *" $inc "*) ;;
        *) echo "layering: $file includes a header of $inc/, above $folder/" >&2; status=1 ;;
      esac
    done
  done
done

# The table of formats is the files bankkit/*bank_format*; nowhere else may
# bankkit name one format or compare a bank's format with one.
branching=$(git grep --untracked -n -E \
              '(pzi|p86|ppc)_bank_format\(\)|format_name\(\) *[!=]=|name\(\) *[!=]= *"(PZI|P86|PPC)"|BankKind' \
              -- 'bankkit/*.cpp' 'bankkit/*.h' |
            grep -v -E '^bankkit/[^:]*bank_format[^:]*:' || true)
if [ -n "$branching" ]; then
  echo "layering: bankkit branches on the bank's format outside its table of formats:" >&2
  echo "$branching" | sed 's/^/  /' >&2
  status=1
fi
exit $status
