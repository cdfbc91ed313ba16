# install_packages PKG...: installs the Debian packages that are missing (apt-get update first).
install_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "installing: ${missing[*]}"
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends \
        "${missing[@]}"
}

# install_packages_without_services PKG...: as install_packages, but no package may start a
# system service meanwhile (openssh-server would start sshd): a policy-rc.d that forbids every
# start is in place during the install, and removed afterwards unless it was there before.
install_packages_without_services() {
    local policy=/usr/sbin/policy-rc.d ours=0 sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
        "${sudo[@]}" chmod 755 "$policy"
        ours=1
    fi
    local status=0
    install_packages "$@" || status=$?
    [ "$ours" -eq 0 ] || "${sudo[@]}" rm -f "$policy"
    return "$status"
}
