#!/usr/bin/env bash
# Checks what curve-probe ships, as a Debian 12 machine gets it: the files that `cmake --install`
# stages against packaging/install-manifest.txt; every manual page with `mandoc -Tlint` (any
# message fails); each shell completion in its shell; the exporter's systemd unit with
# systemd-analyze verify; then the Debian package: its name, dependencies, contents and stripped
# programs, lintian (errors fail), and `dpkg -i`, the installed programs (--version, a probe of
# the installed curve-probe-node on loopback, the manual pages), `dpkg -r`.
# Needs root (dpkg -i) and the packages of `scripts/install-deps.sh --all`.
#   scripts/package-check.sh [build folder, default build/package]
# shellcheck disable=SC2016 # single-quoted scripts are expanded by the shells they are given to
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build/package}")
scratch=$(mktemp -d)
installed_package=false
node_pid=
cleanup() {
  if [ -n "$node_pid" ]; then kill "$node_pid" 2>/dev/null || true; fi
  if $installed_package; then dpkg --purge curve-probe >/dev/null 2>&1 || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
pass() { printf 'ok    %s\n' "$1"; }
fail() {
  printf 'FAIL  %s\n' "$1"
  failures=$((failures + 1))
}
# Runs "$@" quietly; passes when it succeeds and prints nothing, else shows what it printed.
check_silent() {
  local name=$1 out
  shift
  if out=$("$@" 2>&1) && [ -z "$out" ]; then pass "$name"; else
    fail "$name"
    printf '%s\n' "$out" | sed 's/^/      /'
  fi
}

scripts/debian-build.sh "$build" >"$scratch/build.log" 2>&1 || {
  cat "$scratch/build.log"
  echo "package-check: the build failed" >&2
  exit 1
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
version_line="^%s $version \\(libzmq [0-9]+\\.[0-9]+\\.[0-9]+, libsodium [0-9]+\\.[0-9]+\\.[0-9]+\\)$"

# The programs this tree builds; the manifest's lines of the others are left out.
programs=()
for program in curve-probe curve-probe-node curve-probe-exporter; do
  if [ -n "$(find "$build/src" -type f -name "$program" -perm -u+x -print -quit)" ]; then
    programs+=("$program")
  fi
done
echo "programs built: ${programs[*]}"
has_program() { [[ " ${programs[*]} " == *" $1 "* ]]; }
awk -v built=" ${programs[*]} " '!/^#/ && NF == 2 && ($1 == "-" || index(built, " " $1 " ")) {
  print $2 }' packaging/install-manifest.txt | sort >"$scratch/expected"

echo "--- install"
stage=$scratch/stage
DESTDIR=$stage cmake --install "$build" >/dev/null
(cd "$stage" && find . \( -type f -o -type l \) -printf '%P\n' | sort) >"$scratch/staged"
check_silent "cmake --install stages exactly the files of packaging/install-manifest.txt" \
  diff "$scratch/expected" "$scratch/staged"

# Where the shells read completions on this machine, as a login reads them (no XDG_DATA_DIRS).
zsh_reads=$(zsh -f -c 'print -rl -- $fpath')
# (fish --no-config leaves its completion path empty: a home of its own keeps the user's out.)
mkdir "$scratch/home"
fish_reads=$(env -u XDG_DATA_DIRS -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$scratch/home" \
  fish -c 'printf "%s\n" $fish_complete_path')
# The staged install in $1 (prefix $2): its unit names the options file it installs, and each
# shell reads the folder its completions went to.
check_lands_where_read() {
  local root=$1 prefix=$2 unit env_file dir
  unit=$root$prefix/lib/systemd/system/curve-probe-exporter.service
  if has_program curve-probe-exporter; then
    env_file=$(sed -n 's/^EnvironmentFile=-\{0,1\}//p' "$unit")
    check_silent "$prefix: the unit's EnvironmentFile $env_file is the file installed" \
      test -f "$root$env_file"
  fi
  dir=$(cd "$root" && find . -name _curve-probe -printf '/%h\n' | sed 's|^/\./|/|')
  check_silent "$prefix: zsh reads $dir" grep -qxF -- "$dir" <<<"$zsh_reads"
  dir=$(cd "$root" && find . -name curve-probe.fish -printf '/%h\n' | sed 's|^/\./|/|')
  check_silent "$prefix: fish reads $dir" grep -qxF -- "$dir" <<<"$fish_reads"
}
check_lands_where_read "$stage" /usr

echo "--- install into /usr/local"
# The same build configured for the prefix /usr/local, staged and checked, then configured back
# for the package. Nothing compiled depends on the prefix: only the configured files change.
configure_prefix() {
  cmake -DCMAKE_INSTALL_PREFIX="$1" "$build" >>"$scratch/prefix.log" 2>&1 &&
    cmake --build "$build" >>"$scratch/prefix.log" 2>&1 || {
    cat "$scratch/prefix.log"
    echo "package-check: configuring $build for the prefix $1 failed" >&2
    exit 1
  }
}
configure_prefix /usr/local
local_stage=$scratch/stage-local
DESTDIR=$local_stage cmake --install "$build" >/dev/null
configure_prefix /usr
awk -v built=" ${programs[*]} " '!/^#/ && NF == 2 && ($1 == "-" || index(built, " " $1 " ")) {
  print $2 }' packaging/install-manifest-usr-local.txt | sort >"$scratch/expected-local"
(cd "$local_stage" && find . \( -type f -o -type l \) -printf '%P\n' | sort) >"$scratch/staged-local"
check_silent "cmake --install into /usr/local stages exactly packaging/install-manifest-usr-local.txt" \
  diff "$scratch/expected-local" "$scratch/staged-local"
check_lands_where_read "$local_stage" /usr/local

echo "--- manual pages"
pages=(man/*.1 "$stage"/usr/share/man/man1/*.1.gz)
for page in "${pages[@]}"; do
  check_silent "mandoc -Tlint ${page#"$stage"/}" mandoc -Tlint -Wstyle "$page"
done
for program in "${programs[@]}"; do
  check_silent "$program has its manual page" test -f "$stage/usr/share/man/man1/$program.1.gz"
done
# groff's own warnings ("cannot adjust line": a word wider than the terminal) at the widths of
# common terminals.
for page in "$stage"/usr/share/man/man1/*.1.gz; do
  for width in 80 100; do
    check_silent "man --warnings at $width columns: ${page#"$stage"/}" \
      bash -c 'MANWIDTH=$1 man --warnings -l "$2" 2>&1 >/dev/null' bash "$width" "$page"
  done
done

echo "--- shell completions"
# bash: the completion is registered, and it offers what it should.
bash_offers() { # file, then the words typed; prints what the completion offers for the last
  bash --norc --noprofile -c 'source "$1" || exit 1; shift
    complete -p "$1" >/dev/null || exit 1
    function=$(complete -p "$1" | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); "$function"; printf "%s\n" "${COMPREPLY[@]}"' \
    bash "$@"
}
check_offers() { # name, expected (one a line), then the command that prints what is offered
  local name=$1 expected=$2 got
  shift 2
  if got=$("$@" 2>&1) && [ "$got" = "$expected" ]; then pass "$name"; else
    fail "$name"
    printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$got" | sed 's/^/      /'
  fi
}
touch "$scratch/targets.list"
check_offers "bash: curve-probe --output values" "json" \
  bash_offers completions/bash/curve-probe curve-probe --output j
check_offers "bash: curve-probe --targets --output values" $'json\njsonl' \
  bash_offers completions/bash/curve-probe curve-probe --targets pool.txt --output j
check_offers "bash: curve-probe --genesis --output values" $'json\njsonl' \
  bash_offers completions/bash/curve-probe curve-probe --genesis genesis.json --output j
check_offers "bash: curve-probe option names" "--output" \
  bash_offers completions/bash/curve-probe curve-probe --out
check_offers "bash: curve-probe file names after --targets" "$scratch/targets.list" \
  bash_offers completions/bash/curve-probe curve-probe --targets "$scratch/targets.l"
check_offers "bash: curve-probe file names after --genesis" "$scratch/targets.list" \
  bash_offers completions/bash/curve-probe curve-probe --genesis "$scratch/targets.l"
check_offers "bash: curve-probe-node --mode values" "two-frames" \
  bash_offers completions/bash/curve-probe-node curve-probe-node --mode tw
check_offers "bash: curve-probe-exporter option names" "--allow-ad-hoc" \
  bash_offers completions/bash/curve-probe-exporter curve-probe-exporter --al
# zsh: compinit finds each completion on fpath and its function loads.
for program in curve-probe curve-probe-node curve-probe-exporter; do
  check_silent "zsh: compinit registers and loads _$program" \
    zsh -f -c 'fpath=(completions/zsh $fpath); autoload -Uz compinit
      compinit -u -d "$1/zcompdump" || exit 1
      [[ ${_comps[$2]} == _$2 ]] || { print "not registered: $2"; exit 1 }
      autoload -Uz +X _$2' zsh "$scratch" "$program"
done
# zsh: the --output argument description the completion hands to _arguments (a stand-in that prints it).
zsh_output_spec() { # the words typed
  zsh -f -c 'fpath=(completions/zsh $fpath); autoload -Uz +X _curve-probe || exit 1
    _arguments() { print -rl -- "$@" | grep -e "^--output" }; words=("$@"); _curve-probe' zsh "$@"
}
check_offers "zsh: curve-probe --output values" "--output[output format]:format:(text json nagios)" \
  zsh_output_spec curve-probe --output ''
check_offers "zsh: curve-probe --targets --output values" \
  "--output[output format]:format:(text json nagios jsonl)" \
  zsh_output_spec curve-probe --targets pool.txt --output ''
check_offers "zsh: curve-probe --genesis --output values" \
  "--output[output format]:format:(text json nagios jsonl)" \
  zsh_output_spec curve-probe --genesis genesis.json --output ''
# fish: what `complete -C` offers, with the completion loaded from the file.
fish_offers() { # file, command line
  fish --no-config -c 'source $argv[1]; and complete -C $argv[2]' "$@" | cut -f1
}
check_offers "fish: curve-probe option names" "--output" \
  fish_offers completions/fish/curve-probe.fish 'curve-probe --out'
check_offers "fish: curve-probe --output values" $'json\nnagios\ntext' \
  fish_offers completions/fish/curve-probe.fish 'curve-probe --output '
check_offers "fish: curve-probe --targets --output values" $'json\njsonl\nnagios\ntext' \
  fish_offers completions/fish/curve-probe.fish 'curve-probe --targets pool.txt --output '
check_offers "fish: curve-probe --genesis --output values" $'json\njsonl\nnagios\ntext' \
  fish_offers completions/fish/curve-probe.fish 'curve-probe --genesis genesis.json --output '
check_offers "fish: curve-probe file names after --targets" "$scratch/targets.list" \
  fish_offers completions/fish/curve-probe.fish "curve-probe --targets $scratch/targets.l"
check_offers "fish: curve-probe-node --mode values" "two-frames" \
  fish_offers completions/fish/curve-probe-node.fish 'curve-probe-node --mode tw'
check_offers "fish: curve-probe-exporter option names" "--allow-ad-hoc" \
  fish_offers completions/fish/curve-probe-exporter.fish 'curve-probe-exporter --al'

echo "--- systemd unit"
if ! command -v systemd-analyze >/dev/null; then
  echo "skipped: systemd-analyze is missing (package systemd)"
else
  # A copy whose ExecStart names an executable that exists here: the staged exporter, or a
  # stand-in until the exporter is built. The installed unit itself is verified after dpkg -i.
  mkdir "$scratch/unit"
  if has_program curve-probe-exporter; then
    exporter=$stage/usr/bin/curve-probe-exporter
    unit=$stage/usr/lib/systemd/system/curve-probe-exporter.service
  else
    echo "curve-probe-exporter is not built: its unit is checked with a stand-in program"
    exporter=$scratch/unit/curve-probe-exporter
    cp /bin/true "$exporter"
    unit=packaging/curve-probe-exporter.service.in
  fi
  sed -e "s|^ExecStart=[^ ]*|ExecStart=$exporter|" \
    -e "s|@CURVE_PROBE_EXPORTER_DEFAULTS@|/etc/default/curve-probe-exporter|g" \
    "$unit" >"$scratch/unit/curve-probe-exporter.service"
  check_silent "systemd-analyze verify curve-probe-exporter.service" \
    systemd-analyze verify --man=no "$scratch/unit/curve-probe-exporter.service"
fi

echo "--- Debian package"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$build/packages") >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log"
  fail "cpack -G DEB"
}
deb=$build/packages/curve-probe_${version}_amd64.deb
check_silent "cpack -G DEB makes $(basename "$deb")" test -f "$deb"
if [ -f "$deb" ]; then
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  check_silent "dependencies from the shared libraries (libzmq5, libsodium23)" \
    bash -c '[[ $1 == *libzmq5* && $1 == *libsodium23* ]] || echo "$1"' bash "$depends"
  recommends=$(dpkg-deb -f "$deb" Recommends)
  check_silent "recommends bash-completion, which loads the bash completions" \
    test "$recommends" = bash-completion
  dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./||; /[^/]$/p' | sort >"$scratch/packaged"
  check_silent "the package holds exactly the files of packaging/install-manifest.txt" \
    diff "$scratch/expected" "$scratch/packaged"
  mkdir "$scratch/unpacked"
  dpkg-deb -x "$deb" "$scratch/unpacked"
  for program in "${programs[@]}"; do
    check_silent "$program is stripped in the package" bash -c \
      'file -b "$1" | grep -q ", stripped" || file -b "$1"' bash "$scratch/unpacked/usr/bin/$program"
  done

  echo "lintian $(basename "$deb"):"
  lintian_status=0
  lintian --display-info --fail-on error "$deb" >"$scratch/lintian.log" 2>&1 || lintian_status=$?
  grep -v '^running with root privileges' "$scratch/lintian.log" | sed 's/^/      /' || true
  if [ "$lintian_status" -eq 0 ]; then pass "lintian: no errors"; else fail "lintian: errors"; fi

  echo "--- the installed package"
  if dpkg -i "$deb" >"$scratch/dpkg.log" 2>&1; then
    installed_package=true
    pass "dpkg -i"
  else
    cat "$scratch/dpkg.log"
    fail "dpkg -i"
  fi
  if $installed_package; then
    for program in "${programs[@]}"; do
      line=$("/usr/bin/$program" --version 2>&1) && status=0 || status=$?
      # shellcheck disable=SC2059 # the pattern is the format
      if [ "$status" -eq 0 ] && [[ $line =~ $(printf "$version_line" "$program") ]]; then
        pass "/usr/bin/$program --version: $line"
      else
        fail "/usr/bin/$program --version (status $status): $line"
      fi
      check_silent "man -w $program" bash -c 'man -w "$1" >/dev/null' bash "$program"
    done

    # The demo, with the installed programs.
    /usr/bin/curve-probe-node >"$scratch/node.out" &
    node_pid=$!
    for _ in $(seq 100); do
      grep -qs '^port=' "$scratch/node.out" && break
      sleep 0.05
    done
    dest=$(sed -n 's/^dest=//p' "$scratch/node.out")
    port=$(sed -n 's/^port=//p' "$scratch/node.out")
    probe_out=$(/usr/bin/curve-probe --dest "$dest" --zmq_ip 127.0.0.1 --zmq_port "$port" \
      --timeout 10 --tries-count 1 2>&1) || true
    if grep -qx 'ZMQ CONNECTION IS POSSIBLE!!!' <<<"$probe_out"; then
      pass "the installed curve-probe reaches the installed curve-probe-node"
    else
      fail "the installed curve-probe reaches the installed curve-probe-node"
      printf '%s\n' "$probe_out" | sed 's/^/      /'
    fi
    kill "$node_pid"
    wait "$node_pid" 2>/dev/null || true
    node_pid=

    if has_program curve-probe-exporter && command -v systemd-analyze >/dev/null; then
      check_silent "systemd-analyze verify the installed curve-probe-exporter.service" \
        systemd-analyze verify /usr/lib/systemd/system/curve-probe-exporter.service
    fi

    if dpkg -r curve-probe >"$scratch/dpkg.log" 2>&1 && dpkg --purge curve-probe >>"$scratch/dpkg.log" 2>&1 &&
      [ ! -e /usr/bin/curve-probe ]; then
      installed_package=false
      pass "dpkg -r"
    else
      cat "$scratch/dpkg.log"
      fail "dpkg -r"
    fi
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "package-check: $failures checks failed"
  exit 1
fi
echo "package-check: every check passed"
