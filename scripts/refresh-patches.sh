#!/usr/bin/env bash
# Rewrites the patch series of third_party/patches/ from a scratch git repository: the pinned
# source of each library is committed, every patch of `series` applied onto it as a commit of its
# own (offsets allowed, no fuzz), and each commit written back as its patch: its header and then
# its diff, exactly at the place where it applies. With --onto, the commits are first rebased onto
# another release of the library, and `series` loses the patches the rebase finds empty.
#
#   scripts/refresh-patches.sh                        refresh every patch at its place
#   scripts/refresh-patches.sh --onto quickjs=DIR     move the QuickJS series onto the release in
#                                                     DIR (laid out as third_party/quickjs-ng/)
#   scripts/refresh-patches.sh --onto tree-sitter=DIR the same for tree-sitter (DIR as the
#                                                     package's vendor/tree-sitter/lib)
#   scripts/refresh-patches.sh --continue REPO        write back a series whose rebase stopped at a
#                                                     conflict, once it is resolved and continued
#
#   --dir DIR   the folder of the series (default third_party/patches)
#   --lib LIB   only the series of LIB (quickjs or tree-sitter); the other's lines stay as they are
#   --keep      keep the scratch repositories (their paths are printed)
#
# Run against the pinned releases it reproduces a refreshed series byte for byte; a patch
# appended to `series` is written back in the same form as the others (tests/patches/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/third_party/patches
keep=0
continue_repo=
libs=(quickjs tree-sitter)
declare -A onto=()

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case $1 in
    --dir) dir=$(cd "$2" && pwd); shift 2 ;;
    --keep) keep=1; shift ;;
    --lib)
      case $2 in quickjs | tree-sitter) libs=("$2") ;; *) usage ;; esac
      shift 2 ;;
    --onto)
      case $2 in
        quickjs=* | tree-sitter=*) onto[${2%%=*}]=$(cd "${2#*=}" && pwd) ;;
        *) usage ;;
      esac
      shift 2 ;;
    --continue) continue_repo=$(cd "$2" && pwd); shift 2 ;;
    *) usage ;;
  esac
done

# The scratch repositories answer to no configuration of the machine or the user, so the diffs
# they write are the same everywhere.
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
export GIT_AUTHOR_NAME=refresh-patches GIT_AUTHOR_EMAIL=refresh-patches@localhost
export GIT_COMMITTER_NAME=refresh-patches GIT_COMMITTER_EMAIL=refresh-patches@localhost
export GIT_AUTHOR_DATE='2000-01-01T00:00:00Z' GIT_COMMITTER_DATE='2000-01-01T00:00:00Z'
export LC_ALL=C

# The pinned source of a library, as CMake copies it (third_party/CMakeLists.txt).
pinned_source() {
  case $1 in
    quickjs) echo "$root/third_party/quickjs-ng" ;;
    tree-sitter) echo "$root/third_party/node_modules/tree-sitter/vendor/tree-sitter/lib" ;;
  esac
}
# The library's files below its source folder, one a line: for QuickJS every file but the
# setup's stamp, for tree-sitter those of src/ and include/.
source_files() {
  case $1 in
    quickjs) (cd "$2" && find . -maxdepth 1 -type f ! -name '.*' | sed 's|^\./||' | sort) ;;
    tree-sitter) (cd "$2" && find src include -type f | sort) ;;
  esac
}
# Replaces the work tree of the repository in the current folder by the library's source in $2.
import_source() {
  local here=$PWD
  git rm -rq --ignore-unmatch . >/dev/null
  source_files "$1" "$2" | (cd "$2" && xargs -d '\n' cp --parents -t "$here")
  git add -A
}

# The text of a patch before its first file header (its DEP-3 header), and the diff after it.
patch_header() { awk '/^(--- |diff )/ { exit } { print }' "$1"; }

# Writes the commits of the series branch of the repository in the current folder to the series
# folder and rewrites the library's lines of `series`: the patches that survived, in order.
write_back() {
  local lib=$1 base kept=()
  base=$(git config ostrivel.base)
  # One log of every commit with its diff: \1 opens a commit, \2 ends its message, whose first
  # line is the patch's name and the rest after a blank line its header. git's own header lines
  # of a diff are left out, so a patch reads and applies as any unified diff.
  mapfile -t kept < <(git log --reverse -p --no-color --no-ext-diff --no-renames \
      --diff-algorithm=myers -U3 --src-prefix=a/ --dst-prefix=b/ --format='%x01%B%x02' \
      "$base..series" |
    awk -v dir="$dir" 'BEGIN { RS = "\001" }
      NR > 1 {
        split($0, part, "\002")
        name = substr(part[1], 1, index(part[1], "\n") - 1)
        out = dir "/" name
        printf "%s", substr(part[1], length(name) + 3) > out
        n = split(part[2], line, "\n")
        for (i = 1; i < n; i++)
          if (i > 2 && line[i] !~ /^(diff --git |index )/) print line[i] > out
        close(out)
        print name
      }')
  local line out=() name
  declare -A survived=()
  for name in "${kept[@]}"; do survived[$name]=1; done
  while IFS= read -r line; do
    if [ "${line#"$lib"-}" = "$line" ] || [ -n "${survived[$line]:-}" ]; then
      out+=("$line")
    else
      echo "refresh-patches: $line is empty on the new release: dropped" \
           "(delete its file and its README row)" >&2
    fi
  done < "$dir/series"
  printf '%s\n' "${out[@]}" > "$dir/series.new"
  mv "$dir/series.new" "$dir/series"
}

if [ -n "$continue_repo" ]; then
  cd "$continue_repo"
  if [ -d .git/rebase-merge ] || [ -d .git/rebase-apply ]; then
    echo "refresh-patches: the rebase in $continue_repo is not done:" \
         "resolve, then 'git rebase --continue'" >&2
    exit 1
  fi
  dir=$(git config ostrivel.dir)
  write_back "$(git config ostrivel.lib)"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/refresh-patches.XXXXXX")
trap '[ "$keep" = 1 ] || rm -rf "$work"' EXIT
for lib in "${libs[@]}"; do
  repo=$work/$lib
  git init -q -b upstream "$repo"
  cd "$repo"
  # Loose objects stored as they are: a scratch repository lives for seconds. A rebase that
  # stopped is continued by hand there, where the message of a commit (its patch's name and
  # header) is taken as it is, with no editor.
  git config core.looseCompression 0
  git config gc.auto 0
  git config user.name refresh-patches
  git config user.email refresh-patches@localhost
  git config core.editor true
  git config ostrivel.lib "$lib"
  git config ostrivel.dir "$dir"
  git config ostrivel.base upstream
  import_source "$lib" "$(pinned_source "$lib")"
  git commit -q -m "$lib as pinned"
  git checkout -q -b series
  while IFS= read -r name; do
    [ "${name#"$lib"-}" != "$name" ] || continue
    if ! git apply --index --whitespace=nowarn "$dir/$name"; then
      echo "refresh-patches: $name does not apply after the patches before it in series" >&2
      exit 1
    fi
    { printf '%s\n\n' "$name"; patch_header "$dir/$name"; } |
      git commit -q --allow-empty --cleanup=verbatim -F -
  done < "$dir/series"
  if [ -n "${onto[$lib]:-}" ]; then
    git checkout -q -b release upstream
    import_source "$lib" "${onto[$lib]}"
    git commit -q --allow-empty -m "$lib release of ${onto[$lib]}"
    git config ostrivel.base release
    if ! git rebase -q --empty=drop --onto release upstream series; then
      keep=1
      echo "refresh-patches: a patch conflicts with the release in ${onto[$lib]}." >&2
      echo "  Resolve it in $repo (git status), run 'git rebase --continue' there until the" >&2
      echo "  rebase ends, then: scripts/refresh-patches.sh --continue $repo" >&2
      exit 3
    fi
  fi
  write_back "$lib"
  [ "$keep" = 0 ] || echo "refresh-patches: $lib's scratch repository: $repo" >&2
done
