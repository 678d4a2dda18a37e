#!/bin/sh
# Checks the layering that the build also enforces, with a readable message:
# each folder includes only its own headers and those of the layers below it,
# and bankkit branches on a bank's format only inside its table of formats, and
# on a sample encoding only inside the tables of encodings and formats.
set -eu
cd "$(dirname "$0")/.."
status=0

# folder: the folders whose headers it may include (by path from the root).
# bankkit's folders are layers of their own, from text at the bottom to the
# program at the top.
bankkit_layers="bankkit/basics bankkit/encodings bankkit/files bankkit/sound bankkit/banks"
bankkit_layers="$bankkit_layers bankkit/lists bankkit/page bankkit/program"
allowed() {
  case "$1" in
    formats) echo "formats" ;;
    common) echo "formats common" ;;
    zarnotek) echo "formats common zarnotek" ;;
    felskaro) echo "formats common felskaro" ;;
    bankkit/basics) echo "formats common bankkit/basics" ;;
    bankkit/encodings) echo "formats common bankkit/basics bankkit/encodings" ;;
    bankkit/files) echo "formats common bankkit/basics bankkit/encodings bankkit/files" ;;
    bankkit/sound) echo "formats common bankkit/basics bankkit/encodings bankkit/sound" ;;
    bankkit/banks) echo "formats common bankkit/basics bankkit/encodings bankkit/files bankkit/banks" ;;
    bankkit/lists) echo "formats common bankkit/basics bankkit/banks bankkit/lists" ;;
    bankkit/page) echo "formats common bankkit/basics bankkit/encodings bankkit/files bankkit/banks bankkit/page" ;;
    bankkit/program) echo "formats common $bankkit_layers" ;;
  esac
}

# Every file of bankkit lies in one of its folders.
stray=$(git ls-files --cached --others --exclude-standard 'bankkit/*.cpp' 'bankkit/*.h' |
        grep -v -E '^bankkit/[a-z]+/[^/]+$' || true)
for file in $stray; do
  echo "layering: $file lies outside bankkit's folders" >&2
  status=1
done

for folder in formats common zarnotek felskaro $bankkit_layers; do
  ok=$(allowed "$folder")
  for file in $(git ls-files --cached --others --exclude-standard "$folder/*.cpp" "$folder/*.h"); do
    [ -f "$file" ] || continue
    # The folder of each header included: bankkit's headers by their two
    # first components, the others by their first.
    for inc in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)\/[^"/]*".*/\1/p' "$file"); do
      case " $ok " in
        *" $inc "*) ;;
        *) echo "layering: $file includes a header of $inc/, which $folder/ may not use" >&2; status=1 ;;
      esac
    done
  done
done

# The table of formats is the files bankkit/*bank_format*; nowhere else may
# bankkit name one format or compare a bank's format with one.
branching=$(git grep --untracked -n -E \
              '(pzi|p86|ppc)_bank_format\(\)|format_name\(\) *[!=]=|name\(\) *[!=]= *"(PZI|P86|PPC)"|BankKind' \
              -- 'bankkit/*.cpp' 'bankkit/*.h' |
            grep -v -E '^bankkit/banks/[^:]*bank_format[^:]*:' || true)
if [ -n "$branching" ]; then
  echo "layering: bankkit branches on the bank's format outside its table of formats:" >&2
  echo "$branching" | sed 's/^/  /' >&2
  status=1
fi
# The table of sample encodings is the folder bankkit/encodings; the formats
# name theirs in bankkit/*bank_format*. Nowhere else may bankkit branch on an
# encoding (name an enumerated one, compare one, switch on one) or use a
# format's own constants (kPzi*, kP86*, kPpc*) rather than ask the table of
# formats; the list checks, which model the linkers' fixed rules, may.
encoding_branches=$(git grep --untracked -n -E \
                      'SampleEncoding::|switch *\([^)]*encoding|encoding(\(\))? *[!=]=|[!=]= *&?[A-Za-z_:.>-]*encoding\b' \
                      -- 'bankkit/*.cpp' 'bankkit/*.h' |
                    grep -v -E '^bankkit/(encodings/|banks/[^:]*bank_format[^:]*:)' || true)
if [ -n "$encoding_branches" ]; then
  echo "layering: bankkit branches on a sample encoding outside the tables of encodings and formats:" >&2
  echo "$encoding_branches" | sed 's/^/  /' >&2
  status=1
fi
format_constants=$(git grep --untracked -n -E '\bk(Pzi|P86|Ppc)[A-Z]' -- 'bankkit/*.cpp' 'bankkit/*.h' |
                   grep -v -E '^bankkit/(lists/|encodings/|banks/[^:]*bank_format[^:]*:)' || true)
if [ -n "$format_constants" ]; then
  echo "layering: bankkit uses a format's constants outside the tables of formats and encodings:" >&2
  echo "$format_constants" | sed 's/^/  /' >&2
  status=1
fi
exit $status
