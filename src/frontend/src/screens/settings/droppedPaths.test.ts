// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { droppedPath, folderOfPath, pageDropPaths, templateDrop } from './droppedPaths';

describe('one dropped path', () => {
  it.each([
    ['three-slash drive URL with an escaped blank', 'file:///C:/a%20b.mp4', 'C:/a b.mp4'],
    ['lower-case drive letter', 'file:///d:/x/y.zip', 'd:/x/y.zip'],
    ['Linux file URL keeps its leading slash', 'file:///home/u/%E7%B4%A0%E6%9D%90/a%20b', '/home/u/素材/a b'],
    ['upper-case scheme', 'FILE:///tmp/a', '/tmp/a'],
    ['localhost host', 'file://localhost/tmp/a%23b', '/tmp/a#b'],
    ['quoted path', '"/home/u/my presets"', '/home/u/my presets'],
    ['quoted file URL', '  "file:///C:/q%20r"  ', 'C:/q r'],
    ['only one pair of quotes goes', '""/a""', '"/a"'],
    ['a lone quote stays', '"/a', '"/a'],
    ['plain Linux path with blanks passes through', '  /home/u/剪映 预设/new test  ', '/home/u/剪映 预设/new test'],
    ['Windows path passes through', 'D:\\soft\\presets', 'D:\\soft\\presets'],
    ['a bad escape leaves the text as it came', 'file:///tmp/100%.zip', '/tmp/100%.zip'],
    ['slash before a non-drive stays', 'file:///1:/x', '/1:/x'],
    ['empty quotes give nothing', '""', ''],
  ])('%s', (_name, raw, expected) => {
    expect(droppedPath(raw)).toBe(expected);
  });
});

describe('paths of a drop inside the page', () => {
  it.each([
    {
      name: 'files first, then uri-list lines, then the plain text',
      data: { filePaths: ['/a/one.zip'], uriList: 'file:///b/two\r\n# comment\n\n  file:///C:/x%20y  ', plainText: '/c/three' },
      paths: ['/a/one.zip', '/b/two', 'C:/x y', '/c/three'],
    },
    {
      name: '"#" lines are skipped even after blanks',
      data: { filePaths: [], uriList: '  #file:///hidden\nfile:///shown', plainText: '' },
      paths: ['/shown'],
    },
    {
      name: 'files without a path and empty results are dropped',
      data: { filePaths: [undefined, '', '  ', 7, '"/q"'], uriList: '', plainText: '   ' },
      paths: ['/q'],
    },
    {
      name: 'plain text is one path, not split',
      data: { filePaths: [], uriList: '', plainText: '"/home/u/a b/c.zip"' },
      paths: ['/home/u/a b/c.zip'],
    },
    { name: 'nothing at all', data: { filePaths: [], uriList: '', plainText: '' }, paths: [] },
  ])('$name', ({ data, paths }) => {
    expect(pageDropPaths(data)).toEqual(paths);
  });
});

describe('what a drop gives the template test', () => {
  it.each([
    ['a ZIP fills only the template path', ['/t/demo.zip', '/t/other'], { templatePath: '/t/demo.zip', packFolder: null }],
    ['an upper-case ZIP likewise', ['C:/t/DEMO.ZIP'], { templatePath: 'C:/t/DEMO.ZIP', packFolder: null }],
    ['a folder fills both', ['/t/new_test1'], { templatePath: '/t/new_test1', packFolder: '/t/new_test1' }],
    ['a name merely holding zip is a folder', ['/t/zip.d'], { templatePath: '/t/zip.d', packFolder: '/t/zip.d' }],
    ['nothing dropped changes nothing', [], null],
  ])('%s', (_name, paths, expected) => {
    expect(templateDrop(paths)).toEqual(expected);
  });
});

describe('the folder of a path', () => {
  it.each([
    ['/data/reports/hot_demo_abc.json', '/data/reports'],
    ['C:\\data\\reports\\r.json', 'C:\\data\\reports'],
    ['C:\\data/mixed\\r.json', 'C:\\data/mixed'],
    ['  /data/r.json  ', '/data'],
    ['/r.json', '/r.json'],
    ['\\r.json', '\\r.json'],
    ['r.json', 'r.json'],
    ['', ''],
  ])('%s -> %s', (path, folder) => {
    expect(folderOfPath(path)).toBe(folder);
  });
});
