#!/usr/bin/env bash
# Makes the XML fixtures of the gameplay tests with python's xml modules, xmllint and iconv, and
# the values python reads from them (*.expected). Run from this folder.
set -euo pipefail

python3 - <<'PY'
import xml.dom.minidom as M
impl = M.getDOMImplementation()
doctype = impl.createDocumentType("gameplay", None, "gameplay.dtd")
doc = impl.createDocument(None, "gameplay", doctype)
root = doc.documentElement
root.setAttribute("xmlns:g", "urn:gameplay")
root.setAttribute("version", "2")
root.appendChild(doc.createComment(" items of the first level "))
item = doc.createElement("g:item")
item.setAttribute("name", 'Sword & <Shield> "Ørn"')
item.setAttribute("g:weight", "1.5")
item.appendChild(doc.createTextNode("Grüße, 5 < 6 & 7 > 3 ☃ 😀"))
root.appendChild(item)
script = doc.createElement("script")
script.appendChild(doc.createCDATASection("if (a < b && c) { say(\"<hi>\"); }"))
root.appendChild(script)
empty = doc.createElement("empty")
empty.setAttribute("quote", "it's")
root.appendChild(empty)
nested = doc.createElement("nested")
for i in range(3):
    child = doc.createElement("level")
    child.setAttribute("n", str(i))
    child.appendChild(doc.createTextNode("text %d" % i))
    nested.appendChild(child)
root.appendChild(nested)
with open("utf8.xml", "wb") as f:
    f.write(doc.toprettyxml(indent="\t", encoding="UTF-8"))

# Character references as other tools write them.
with open("refs.xml", "wb") as f:
    f.write(b'<?xml version="1.0" encoding="UTF-8"?>\n<r a="&#65;&#x42;&#169;&lt;&gt;&amp;&quot;&apos;">'
            b'&#x1F600; &#8364;&#10;x</r>\n')

# A processing instruction other than the declaration and a stylesheet.
with open("pi.xml", "wb") as f:
    f.write(b'<?xml version="1.0"?>\n<?php echo 1; ?>\n<r/>\n')
PY

# The same document in other encodings and forms.
{ printf '\xEF\xBB\xBF'; xmllint --format utf8.xml; } > utf8-bom.xml
xmllint --encode UTF-16 utf8.xml > utf16le.xml
iconv -f UTF-16LE -t UTF-16BE utf16le.xml > utf16be.xml

# What python reads from them (see dump.py).
python3 dump.py utf8.xml > utf8.expected
python3 dump.py refs.xml > refs.expected
