// The inspector's one element builder: tag, class, attributes and text in one call.
export function elementMaker(doc) {
  return (tag, className, attrs = {}, text) => {
    const el = doc.createElement(tag);
    if (className) el.className = className;
    for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
    if (text !== undefined) el.textContent = text;
    return el;
  };
}
