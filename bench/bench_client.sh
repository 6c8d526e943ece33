# Sourced by the update benchmarks: a client folder whose sealed configuration points
# at one loopback patch server serving plist.txt and the patches from BASE_URL (the
# unsealed YAML is left beside it as CLIENT_DIR.yaml).
seal_bench_client() {  # build_dir base_url client_dir
  mkdir -p "$3"
  cat >"$3.yaml" <<YAML
window: {title: Bench, width: 800, height: 600, resizable: false, frameless: false}
play: {path: ./game, arguments: []}
setup: {path: ./setup, arguments: []}
web:
  index_url: ${2}
  patch_servers:
    - {name: local, plist_url: '${2}plist.txt', patch_url: '${2}'}
client: {default_grf_name: data.grf}
patching: {in_place: true, check_integrity: false, create_grf: true}
YAML
  "$1/bin/ormlyn-tool" config seal "$3.yaml" "$3/ormlyn.cfg"
}
