// Rules every parser shares, one module per concern; parsers take them from
// here.

export * from './json';
export * from './text';
export * from './jsonLines';
export * from './messages';
export * from './time';
export * from './injectedContext';
export * from './toolFailure';
export * from './titles';
export * from './assembly';
