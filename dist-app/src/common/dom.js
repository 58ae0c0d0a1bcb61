// An element made in one call: its class, its attributes and its text.
export function el(doc, tag, className, attrs = {}, text) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
  if (text !== undefined) node.textContent = text;
  return node;
}
