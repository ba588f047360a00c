// Nothing to compile: the object library that carries its targets' precompiled header needs one unit.
