# Shared by scripts/fuzz-smoke.sh and scripts/fuzz-long.sh (sourced).

# Builds the targets with clang into $1.
fuzz_build() {
  local build=$1 tool
  for tool in cmake ninja clang clang++; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "fuzz: $tool is missing; run scripts/install-deps.sh" >&2
      exit 2
    fi
  done
  cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKFP_SANITIZE=ON -DKFP_BUILD_FUZZ=ON -DKFP_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target kfp_fuzz kfp-publish
}

# The executable of target $2 in build folder $1.
fuzz_exe() {
  if [ -x "$1/bin/$2" ]; then echo "$1/bin/$2"; else echo "$1/fuzz/$2"; fi
}

# Options target $2 needs beyond the defaults; $1 is the tree's root.
fuzz_flags() {
  local flags=""
  case "$2" in
    # Whole records are 77032 bytes; its raw mode takes two and a half.
    switem_fuzz) flags="-max_len=192600" ;;
  esac
  # A dictionary of the format's magic values, when the target has one.
  if [ -f "$1/fuzz/$2.dict" ]; then flags="$flags -dict=$1/fuzz/$2.dict"; fi
  echo "$flags"
}

# Seeds that must be made at run time (fuzz/seeds/<first word of the
# name>.sh), e.g. programs signed with a throwaway CA: written into $5 for
# the run, never merged into the repository's corpus.
#   fuzz_made_seeds ROOT BUILD TARGET WORK_DIR MADE_DIR
fuzz_made_seeds() {
  local script="$1/fuzz/seeds/${3%%_*}.sh"
  rm -rf "$5" && mkdir -p "$5"
  if [ -x "$script" ]; then "$script" "$3" "$4" "$5" "$2"; fi
}
