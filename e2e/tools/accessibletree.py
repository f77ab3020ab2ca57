"""Prints the accessibility tree of every application on the desktop's at-spi bus, one node a
line: depth, role, name (and description), tab-separated. Run with the system's python3 (pyatspi
comes from the distribution)."""

import sys

import pyatspi


def walk(node, depth, out):
    try:
        out.append("\t".join((str(depth), node.getRoleName(), node.name or "",
                              node.description or "")))
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                walk(child, depth + 1, out)
    except Exception as error:  # a window that went away while it was read
        out.append(f"{depth}\terror\t{error}\t")


def main():
    out = []
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None:
            walk(app, 0, out)
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
