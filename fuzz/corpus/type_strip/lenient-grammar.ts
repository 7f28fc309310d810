import j from "./j.json" assert { type: "json" }
export as namespace X;
extends
