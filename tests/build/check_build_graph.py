#!/usr/bin/env python3
"""Checks the fence between what ships and what does not, on CMake's own dependency
graph: configures the tree afresh with `--graphviz` and reads which targets a build of
each target builds. The plug-in's graph comes from the shipped configuration (the
product alone, with the shipped tool chain), in which Twinleaf.dll is built; the
stand-ins' from the tests' configuration.

    check_build_graph.py CMAKE SOURCE TOOLCHAIN SHIPPED_TOOLCHAIN SCRATCH TARGETS

TARGETS is a file of lines `target<TAB>folder` (the folder relative to SOURCE) for every
target of the tree. Fails when building the plug-in would build anything of standins/
or tests/, or when a target of standins/ would link the product's import of the
document API.

    check_build_graph.py --dot FILE.dot TARGETS ...

checks given graph files instead of configuring (for the check's own test).
"""

import os
import re
import shutil
import subprocess
import sys

PRODUCT = "Twinleaf"
IMPORT = "xdwapi_plugin_import"
NEVER_SHIPPED = ("standins/", "tests/")

NODE = re.compile(r'^\s*"(node\d+)" \[ label = "([^"]*)"')
EDGE = re.compile(r'^\s*"(node\d+)" -> "(node\d+)"')


def read_graph(path):
    """The labels of every node a target's graph file reaches from its first node."""
    labels, edges, root = {}, {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = NODE.match(line)
            if m:
                labels[m.group(1)] = m.group(2)
                root = root or m.group(1)
                continue
            m = EDGE.match(line)
            if m:
                edges.setdefault(m.group(1), set()).add(m.group(2))
    seen, todo = set(), [root] if root else []
    while todo:
        node = todo.pop()
        if node in seen:
            continue
        seen.add(node)
        todo.extend(edges.get(node, ()))
    return {labels[n] for n in seen if n != root}


def read_targets(path):
    folders = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            target, _, folder = line.rstrip("\n").partition("\t")
            if target:
                folders[target] = folder + "/"
    return folders


def never_shipped(label, folders, scratch):
    folder = folders.get(label)
    if folder is not None:
        return folder.startswith(NEVER_SHIPPED)
    # A file the build makes (an import library, say) is known by its path.
    if scratch and label.startswith(scratch + "/"):
        return label[len(scratch) + 1:].startswith(NEVER_SHIPPED)
    return "/standins/" in label or "/tests/" in label


def problems(graph_files, folders, scratch=None):
    found = []
    product = read_graph(graph_files[PRODUCT])
    for label in sorted(product):
        if never_shipped(label, folders, scratch):
            found.append(f"{PRODUCT} builds {label}, which never ships")
    for target, folder in sorted(folders.items()):
        if not folder.startswith("standins/") or target not in graph_files:
            continue
        if IMPORT in read_graph(graph_files[target]):
            found.append(f"{target} (a stand-in) links the product's import {IMPORT}")
    return found


def configure(cmake, source, toolchain, scratch, *settings):
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    dot = os.path.join(scratch, "graph.dot")
    done = subprocess.run(
        [cmake, "-S", source, "-B", scratch, f"-DCMAKE_TOOLCHAIN_FILE={toolchain}",
         "-DCMAKE_BUILD_TYPE=Release", *settings, f"--graphviz={dot}"],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        sys.exit("configure failed:\n" + done.stdout)
    return {name[len("graph.dot."):]: os.path.join(scratch, name)
            for name in os.listdir(scratch) if name.startswith("graph.dot.")}


def main(argv):
    if len(argv) >= 3 and argv[0] == "--dot":
        folders = read_targets(argv[2])
        graph_files = {PRODUCT: argv[1]}
        for extra in argv[3:]:
            target, _, path = extra.partition("=")
            graph_files[target] = path
        found = problems(graph_files, folders)
    elif len(argv) == 6:
        cmake, source, toolchain, shipped_toolchain, scratch, targets = argv
        graph_files = configure(cmake, source, toolchain, os.path.join(scratch, "tests"))
        shipped = configure(cmake, source, shipped_toolchain, os.path.join(scratch, "shipped"),
                            "-DTWINLEAF_SHIPPED_ONLY=ON")
        if PRODUCT not in shipped:
            sys.exit(f"no graph of {PRODUCT}")
        graph_files[PRODUCT] = shipped[PRODUCT]
        found = problems(graph_files, read_targets(targets),
                         os.path.realpath(os.path.join(scratch, "shipped")))
        shutil.rmtree(scratch, ignore_errors=True)
    else:
        sys.exit(__doc__)
    for line in found:
        print(line)
    if not found:
        print(f"{PRODUCT} builds nothing of {' or '.join(NEVER_SHIPPED)}; "
              f"no stand-in links {IMPORT}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
