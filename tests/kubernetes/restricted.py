#!/usr/bin/env python3
"""Holds a Kubernetes manifest against the "restricted" Pod Security Standard.

Every pod the manifest asks for (a Pod, or the pod template of a Deployment, ReplicaSet,
StatefulSet, DaemonSet, Job or CronJob) is checked at the pod's level and for each of its
containers, init containers and ephemeral containers, control by control, with two of the
daemon's own demands beside them: a read-only root and no service account token.

    restricted.py check MANIFEST         the refusals, one a line; status 1 if any
    restricted.py mutants MANIFEST       MANIFEST passes, and each mutant of the table is
                                         refused by the control it breaks (and a few that
                                         the standard allows are accepted)
    restricted.py variant MANIFEST DIR   prints the variant that podman kube play runs (the
                                         configuration from the folder DIR, the host's
                                         network), after checking that it differs from
                                         MANIFEST in those two ways alone
"""
import copy
import sys

import yaml

# Where each kind of object keeps the pod it makes.
POD_TEMPLATE = {
    "Pod": (),
    "Deployment": ("spec", "template"),
    "ReplicaSet": ("spec", "template"),
    "StatefulSet": ("spec", "template"),
    "DaemonSet": ("spec", "template"),
    "Job": ("spec", "template"),
    "CronJob": ("spec", "jobTemplate", "spec", "template"),
}

BASELINE_CAPABILITIES = {
    "AUDIT_WRITE", "CHOWN", "DAC_OVERRIDE", "FOWNER", "FSETID", "KILL", "MKNOD",
    "NET_BIND_SERVICE", "SETFCAP", "SETGID", "SETPCAP", "SETUID", "SYS_CHROOT",
}
SAFE_SYSCTLS = {
    "kernel.shm_rmid_forced", "net.ipv4.ip_local_port_range", "net.ipv4.ip_unprivileged_port_start",
    "net.ipv4.tcp_syncookies", "net.ipv4.ping_group_range", "net.ipv4.ip_local_reserved_ports",
    "net.ipv4.tcp_keepalive_time", "net.ipv4.tcp_fin_timeout", "net.ipv4.tcp_keepalive_intvl",
    "net.ipv4.tcp_keepalive_probes",
}
SELINUX_TYPES = {"", "container_t", "container_init_t", "container_kvm_t", "container_engine_t"}
VOLUME_TYPES = {
    "configMap", "csi", "downwardAPI", "emptyDir", "ephemeral", "persistentVolumeClaim",
    "projected", "secret",
}
PROFILE_TYPES = {"RuntimeDefault", "Localhost"}


def get(node, *keys):
    for key in keys:
        if not isinstance(node, dict) or key not in node:
            return None
        node = node[key]
    return node


def containers(spec):
    for field in ("containers", "initContainers", "ephemeralContainers"):
        for c in spec.get(field) or []:
            yield f"{field}[{c.get('name')}]", c


def contexts(spec):
    """The pod's security context, then each container's, with where each is."""
    yield "pod", spec.get("securityContext") or {}
    for where, c in containers(spec):
        yield where, c.get("securityContext") or {}


# --- the controls: each gives its refusals for one pod (its metadata and spec) ----------

def host_process(meta, spec):
    return [f"{w}: windowsOptions.hostProcess is {v}" for w, sc in contexts(spec)
            if (v := get(sc, "windowsOptions", "hostProcess")) not in (None, False)]


def host_namespaces(meta, spec):
    return [f"pod: {f} is {spec[f]}" for f in ("hostNetwork", "hostPID", "hostIPC")
            if spec.get(f) not in (None, False)]


def privileged(meta, spec):
    return [f"{w}: privileged is {sc['privileged']}" for w, sc in contexts(spec)
            if w != "pod" and sc.get("privileged") not in (None, False)]


def capabilities(meta, spec):
    out = []
    for where, c in containers(spec):
        caps = get(c, "securityContext", "capabilities") or {}
        if "ALL" not in (caps.get("drop") or []):
            out.append(f"{where}: capabilities.drop lacks ALL")
        added = set(caps.get("add") or [])
        if added - BASELINE_CAPABILITIES:
            out.append(f"{where}: capabilities.add has {sorted(added - BASELINE_CAPABILITIES)}, beyond the baseline's")
        if added - {"NET_BIND_SERVICE"}:
            out.append(f"{where}: capabilities.add has {sorted(added - {'NET_BIND_SERVICE'})}, beyond NET_BIND_SERVICE")
    return out


def host_path_volumes(meta, spec):
    return [f"volumes[{v.get('name')}]: hostPath" for v in spec.get("volumes") or [] if "hostPath" in v]


def host_ports(meta, spec):
    return [f"{w}: hostPort {p['hostPort']}" for w, c in containers(spec)
            for p in c.get("ports") or [] if p.get("hostPort") not in (None, 0)]


def app_armor(meta, spec):
    out = [f"{w}: appArmorProfile.type is {t}" for w, sc in contexts(spec)
           if (t := get(sc, "appArmorProfile", "type")) is not None and t not in PROFILE_TYPES]
    for key, value in (get(meta, "annotations") or {}).items():
        if key.startswith("container.apparmor.security.beta.kubernetes.io/") and \
                value != "runtime/default" and not str(value).startswith("localhost/"):
            out.append(f"annotation {key} is {value}")
    return out


def selinux(meta, spec):
    out = []
    for where, sc in contexts(spec):
        options = sc.get("seLinuxOptions") or {}
        if options.get("type") is not None and options["type"] not in SELINUX_TYPES:
            out.append(f"{where}: seLinuxOptions.type is {options['type']}")
        out += [f"{where}: seLinuxOptions.{f} is set" for f in ("user", "role") if options.get(f)]
    return out


def proc_mount(meta, spec):
    return [f"{w}: procMount is {sc['procMount']}" for w, sc in contexts(spec)
            if w != "pod" and sc.get("procMount") not in (None, "Default")]


def seccomp(meta, spec):
    out = [f"{w}: seccompProfile.type is {t}" for w, sc in contexts(spec)
           if (t := get(sc, "seccompProfile", "type")) is not None and t not in PROFILE_TYPES]
    if get(spec, "securityContext", "seccompProfile", "type") is None:
        out += [f"{w}: no seccompProfile, and none for the pod" for w, c in containers(spec)
                if get(c, "securityContext", "seccompProfile", "type") is None]
    return out


def sysctls(meta, spec):
    return [f"pod: sysctl {s.get('name')}" for s in get(spec, "securityContext", "sysctls") or []
            if s.get("name") not in SAFE_SYSCTLS]


def volume_types(meta, spec):
    out = []
    for v in spec.get("volumes") or []:
        kinds = set(v) - {"name"}
        if not kinds or kinds - VOLUME_TYPES:
            out.append(f"volumes[{v.get('name')}]: {sorted(kinds - VOLUME_TYPES) or 'no source'}")
    return out


def privilege_escalation(meta, spec):
    return [f"{w}: allowPrivilegeEscalation is {get(c, 'securityContext', 'allowPrivilegeEscalation')}"
            for w, c in containers(spec) if get(c, "securityContext", "allowPrivilegeEscalation") is not False]


def non_root(meta, spec):
    pod = get(spec, "securityContext", "runAsNonRoot")
    out = [] if pod in (None, True) else [f"pod: runAsNonRoot is {pod}"]
    for where, c in containers(spec):
        value = get(c, "securityContext", "runAsNonRoot")
        if value is not True and (value is not None or pod is not True):
            out.append(f"{where}: runAsNonRoot is {value}" + (", and not true for the pod" if value is None else ""))
    return out


def non_root_user(meta, spec):
    return [f"{w}: runAsUser is 0" for w, sc in contexts(spec) if sc.get("runAsUser") == 0]


def read_only_root(meta, spec):
    return [f"{w}: readOnlyRootFilesystem is {get(c, 'securityContext', 'readOnlyRootFilesystem')}"
            for w, c in containers(spec) if get(c, "securityContext", "readOnlyRootFilesystem") is not True]


def no_token(meta, spec):
    v = spec.get("automountServiceAccountToken")
    return [] if v is False else [f"pod: automountServiceAccountToken is {v}"]


CONTROLS = {
    # baseline, which restricted includes
    "HostProcess": host_process,
    "Host namespaces": host_namespaces,
    "Privileged containers": privileged,
    "Capabilities": capabilities,
    "HostPath volumes": host_path_volumes,
    "Host ports": host_ports,
    "AppArmor": app_armor,
    "SELinux": selinux,
    "/proc mount type": proc_mount,
    "Seccomp": seccomp,
    "Sysctls": sysctls,
    # restricted
    "Volume types": volume_types,
    "Privilege escalation": privilege_escalation,
    "Running as non-root": non_root,
    "Running as non-root user": non_root_user,
    # the daemon's own
    "Read-only root": read_only_root,
    "No service account token": no_token,
}


def pods(docs):
    for doc in docs:
        path = POD_TEMPLATE.get((doc or {}).get("kind"))
        if path is None:
            continue
        pod = get(doc, *path) if path else doc
        yield f"{doc['kind']}/{get(doc, 'metadata', 'name')}", get(pod, "metadata") or {}, get(pod, "spec") or {}


def refusals(docs):
    """(control, what) for every refusal; a manifest without a pod is refused too."""
    out = []
    found = False
    for name, meta, spec in pods(docs):
        found = True
        for control, check in CONTROLS.items():
            out += [(control, f"{name}: {what}") for what in check(meta, spec)]
    if not found:
        out.append(("Pods", "the manifest asks for no pod"))
    return out


# --- the mutants: each breaks one control and must be refused by it --------------------

def pod_spec(docs):
    return next(spec for _, _, spec in pods(docs))


def pod_meta(docs):
    return next(meta for _, meta, _ in pods(docs))


def main_container(docs):
    return pod_spec(docs)["containers"][0]


def context(node):
    return node.setdefault("securityContext", {})


def with_init(change):
    """A mutant with an init container: the main one's copy, then changed."""
    def mutate(docs):
        init = copy.deepcopy(main_container(docs))
        init["name"] = "init"
        change(init)
        pod_spec(docs).setdefault("initContainers", []).append(init)
    return mutate


def set_in(target, *keys_and_value):
    *keys, last, value = keys_and_value

    def mutate(docs):
        node = target(docs)
        for key in keys:
            node = node.setdefault(key, {})
        node[last] = value
    return mutate


def drop_from(target, *keys):
    def mutate(docs):
        node = target(docs)
        for key in keys[:-1]:
            node = node[key]
        del node[keys[-1]]
    return mutate


def both(*mutations):
    def mutate(docs):
        for m in mutations:
            m(docs)
    return mutate


def conf_volume(docs):
    return next(v for v in pod_spec(docs)["volumes"] if v["name"] == "conf")


def replace_source(kind, source):
    def mutate(docs):
        v = conf_volume(docs)
        for key in list(v):
            if key != "name":
                del v[key]
        v[kind] = source
    return mutate


sc_pod = lambda docs: context(pod_spec(docs))
sc_main = lambda docs: context(main_container(docs))

MUTANTS = [
    ("HostProcess", "the pod a Windows host process", set_in(sc_pod, "windowsOptions", "hostProcess", True)),
    ("HostProcess", "the container a Windows host process", set_in(sc_main, "windowsOptions", "hostProcess", True)),
    ("Host namespaces", "the host's network", set_in(pod_spec, "hostNetwork", True)),
    ("Host namespaces", "the host's processes", set_in(pod_spec, "hostPID", True)),
    ("Host namespaces", "the host's IPC", set_in(pod_spec, "hostIPC", True)),
    ("Privileged containers", "a privileged container", set_in(sc_main, "privileged", True)),
    ("Privileged containers", "a privileged init container", with_init(lambda c: context(c).update(privileged=True))),
    ("Capabilities", "SYS_ADMIN added", set_in(sc_main, "capabilities", "add", ["SYS_ADMIN"])),
    ("Capabilities", "CHOWN added (baseline allows it)", set_in(sc_main, "capabilities", "add", ["CHOWN"])),
    ("Capabilities", "NET_RAW dropped, not ALL", set_in(sc_main, "capabilities", "drop", ["NET_RAW"])),
    ("Capabilities", "no capabilities dropped", drop_from(sc_main, "capabilities")),
    ("Capabilities", "an init container that keeps its capabilities",
     with_init(lambda c: context(c).pop("capabilities"))),
    ("HostPath volumes", "the configuration from a host path",
     replace_source("hostPath", {"path": "/etc/ddnsd", "type": "Directory"})),
    ("Host ports", "a host port", set_in(main_container, "ports", [{"containerPort": 80, "hostPort": 8080}])),
    ("AppArmor", "the pod unconfined", set_in(sc_pod, "appArmorProfile", "type", "Unconfined")),
    ("AppArmor", "the container unconfined", set_in(sc_main, "appArmorProfile", "type", "Unconfined")),
    ("AppArmor", "the container unconfined by annotation",
     set_in(pod_meta, "annotations", "container.apparmor.security.beta.kubernetes.io/ddnsd", "unconfined")),
    ("SELinux", "the pod a super-privileged type", set_in(sc_pod, "seLinuxOptions", "type", "spc_t")),
    ("SELinux", "the container a user of its own", set_in(sc_main, "seLinuxOptions", "user", "system_u")),
    ("SELinux", "the container a role of its own", set_in(sc_main, "seLinuxOptions", "role", "system_r")),
    ("/proc mount type", "/proc unmasked", set_in(sc_main, "procMount", "Unmasked")),
    ("Seccomp", "the pod unconfined", set_in(sc_pod, "seccompProfile", "type", "Unconfined")),
    ("Seccomp", "the container unconfined", set_in(sc_main, "seccompProfile", "type", "Unconfined")),
    ("Seccomp", "no profile at all", both(drop_from(sc_pod, "seccompProfile"), drop_from(sc_main, "seccompProfile"))),
    ("Seccomp", "an init container without a profile, none for the pod",
     both(drop_from(sc_pod, "seccompProfile"), with_init(lambda c: context(c).pop("seccompProfile")))),
    ("Sysctls", "an unsafe sysctl", set_in(sc_pod, "sysctls", [{"name": "kernel.msgmax", "value": "65536"}])),
    ("Volume types", "the configuration over NFS",
     replace_source("nfs", {"server": "nfs.example.org", "path": "/ddnsd"})),
    ("Volume types", "the configuration from a git repository",
     replace_source("gitRepo", {"repository": "https://git.example.org/ddnsd-conf.git"})),
    ("Privilege escalation", "privilege escalation allowed", set_in(sc_main, "allowPrivilegeEscalation", True)),
    ("Privilege escalation", "privilege escalation left to the default", drop_from(sc_main, "allowPrivilegeEscalation")),
    ("Privilege escalation", "an init container that may escalate",
     with_init(lambda c: context(c).pop("allowPrivilegeEscalation"))),
    ("Running as non-root", "the pod may run as root", set_in(sc_pod, "runAsNonRoot", False)),
    ("Running as non-root", "the container may run as root", set_in(sc_main, "runAsNonRoot", False)),
    ("Running as non-root", "not asked for at all",
     both(drop_from(sc_pod, "runAsNonRoot"), drop_from(sc_main, "runAsNonRoot"))),
    ("Running as non-root user", "the pod as uid 0", set_in(sc_pod, "runAsUser", 0)),
    ("Running as non-root user", "the container as uid 0", set_in(sc_main, "runAsUser", 0)),
    ("Running as non-root user", "an init container as uid 0", with_init(lambda c: context(c).update(runAsUser=0))),
    ("Read-only root", "a writable root", set_in(sc_main, "readOnlyRootFilesystem", False)),
    ("No service account token", "the token mounted", drop_from(pod_spec, "automountServiceAccountToken")),
]

# What the standard allows: the check must not refuse these.
ACCEPTED = [
    ("NET_BIND_SERVICE added", set_in(sc_main, "capabilities", "add", ["NET_BIND_SERVICE"])),
    ("the seccomp profile and non-root asked for the pod alone",
     both(drop_from(sc_main, "seccompProfile"), drop_from(sc_main, "runAsNonRoot"))),
    ("the seccomp profile asked for the container alone", drop_from(sc_pod, "seccompProfile")),
    ("a safe sysctl", set_in(sc_pod, "sysctls", [{"name": "net.ipv4.ping_group_range", "value": "0 65532"}])),
    ("the container's own AppArmor profile", set_in(sc_main, "appArmorProfile", "type", "Localhost")),
    ("the configuration from a projected volume",
     replace_source("projected", {"sources": [{"secret": {"name": "ddnsd-conf"}}]})),
]


def run_mutants(docs):
    problems = [f"the manifest itself: {control}: {what}" for control, what in refusals(docs)]
    problems += [f"no mutant breaks {c}" for c in CONTROLS if c not in {m[0] for m in MUTANTS}]
    for control, name, mutate in MUTANTS:
        mutant = copy.deepcopy(docs)
        mutate(mutant)
        got = refusals(mutant)
        by = sorted({c for c, _ in got})
        if control in by:
            print(f"  refused: {control}: {name}")
        else:
            problems.append(f"mutant not refused by {control}: {name} (refused by: {', '.join(by) or 'nothing'})")
    for name, mutate in ACCEPTED:
        mutant = copy.deepcopy(docs)
        mutate(mutant)
        got = refusals(mutant)
        if got:
            problems += [f"refused what the standard allows ({name}): {c}: {w}" for c, w in got]
        else:
            print(f"  accepted: {name}")
    return problems


# --- the variant podman kube play runs --------------------------------------------------

# podman (4.3) cannot mount a Secret volume, and the fake update server listens on the
# host's loopback: these are the variant's differences, and the controls they break.
VARIANT_DIFFERENCES = {
    "volumes[conf].secret: removed",
    "volumes[conf].hostPath: added",
    "hostNetwork: added",
}
VARIANT_REFUSED_BY = {"HostPath volumes", "Volume types", "Host namespaces"}


def podman_variant(docs, folder):
    variant = copy.deepcopy(docs)
    replace_source("hostPath", {"path": folder, "type": "Directory"})(variant)
    pod_spec(variant)["hostNetwork"] = True
    return variant


def differences(a, b, where=""):
    """Where b differs from a; list items with a name are matched by it."""
    if isinstance(a, dict) and isinstance(b, dict):
        out = []
        for key in sorted(set(a) | set(b), key=str):
            at = f"{where}.{key}" if where else str(key)
            if key not in b:
                out.append(f"{at}: removed")
            elif key not in a:
                out.append(f"{at}: added")
            else:
                out += differences(a[key], b[key], at)
        return out
    if isinstance(a, list) and isinstance(b, list) and all(isinstance(x, dict) and "name" in x for x in a + b):
        names_a = [x["name"] for x in a]
        names_b = [x["name"] for x in b]
        if names_a != names_b:
            return [f"{where}: names {names_a} became {names_b}"]
        out = []
        for x, y in zip(a, b):
            out += differences(x, y, f"{where}[{x['name']}]")
        return out
    return [] if a == b else [f"{where}: changed"]


def check_variant(docs, variant):
    problems = []
    shipped_pods = list(pods(docs))
    variant_pods = list(pods(variant))
    if len(docs) != len(variant) or [n for n, _, _ in shipped_pods] != [n for n, _, _ in variant_pods]:
        return ["the variant holds other objects than the manifest"]
    for shipped, changed in zip(docs, variant):
        if shipped.get("kind") not in POD_TEMPLATE and shipped != changed:
            problems.append(f"the variant changes {shipped.get('kind')}/{get(shipped, 'metadata', 'name')}")
    for (name, _, spec_a), (_, _, spec_b) in zip(shipped_pods, variant_pods):
        found = set(differences(spec_a, spec_b))
        if found != VARIANT_DIFFERENCES:
            problems.append(f"{name}: the variant differs in {sorted(found)}, not just {sorted(VARIANT_DIFFERENCES)}")
    by = {c for c, _ in refusals(variant)}
    if by != VARIANT_REFUSED_BY:
        problems.append(f"the variant breaks {sorted(by)}, not just {sorted(VARIANT_REFUSED_BY)}")
    return problems


def load(path):
    with open(path, encoding="utf-8") as f:
        return [d for d in yaml.safe_load_all(f) if d is not None]


def main(argv):
    if len(argv) < 3 or argv[1] not in ("check", "mutants", "variant") or (argv[1] == "variant") != (len(argv) == 4):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    docs = load(argv[2])
    if argv[1] == "check":
        problems = [f"{control}: {what}" for control, what in refusals(docs)]
    elif argv[1] == "mutants":
        problems = run_mutants(docs)
    else:
        variant = podman_variant(docs, argv[3])
        problems = check_variant(docs, variant)
        if not problems:
            yaml.safe_dump_all(variant, sys.stdout, sort_keys=False)
    for p in problems:
        print(f"restricted: {p}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
