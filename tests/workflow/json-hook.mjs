// GitHub's workflow parser imports its schema, a JSON file, without the
// import attribute that Node asks of JSON modules; a bundler would not ask.
export async function load(url, context, next) {
    if (url.endsWith(".json") && !context.importAttributes?.type) {
        const json = { ...context.importAttributes, type: "json" };
        // Node 18 names them assertions.
        const key = "importAttributes" in context ? "importAttributes" : "importAssertions";
        return next(url, { ...context, [key]: json });
    }
    return next(url, context);
}
