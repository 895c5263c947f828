// Scopes name what changed on disk, as the core's watcher reports them: a
// file or folder path, or a database's prefix ("opencode://", "copilot://").

// True when the source key is the scope or lies inside it.
export function scopeCovers(scope: string, sourceKey: string): boolean {
  if (scope.endsWith('://')) return sourceKey.startsWith(scope);
  if (!sourceKey.startsWith(scope)) return false;
  return sourceKey.length === scope.length || scope.endsWith('/') || sourceKey[scope.length] === '/';
}

export function coveredByAny(scopes: readonly string[], sourceKey: string): boolean {
  return scopes.some((scope) => scopeCovers(scope, sourceKey));
}
