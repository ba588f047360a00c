# Prints what python's DOM reads from an XML file: per element in document order its depth, its
# qualified name, its attributes (namespace declarations included, sorted), its text pieces
# trimmed and joined, and its CDATA sections trimmed and joined. The gameplay XML tests print
# the engine's trees the same way.
import sys
import xml.dom.minidom as M

lines = []


def walk(e, depth):
    texts = "".join(n.data.strip() for n in e.childNodes if n.nodeType == n.TEXT_NODE)
    cdata = "".join(n.data.strip() for n in e.childNodes if n.nodeType == n.CDATA_SECTION_NODE)
    attrs = "".join(" %s=%s" % kv for kv in sorted(e.attributes.items()))
    lines.append("%s%s%s |%s|%s|" % ("  " * depth, e.tagName, attrs, texts, cdata))
    for c in e.childNodes:
        if c.nodeType == c.ELEMENT_NODE:
            walk(c, depth + 1)


walk(M.parse(sys.argv[1]).documentElement, 0)
sys.stdout.buffer.write(("\n".join(lines) + "\n").encode("utf-8"))
