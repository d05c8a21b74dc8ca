function test_figure_text(moduleDir, sourceDir, binaryDir)
% Names and titles are data: a table of hostile ones (quotes, backslashes,
% markup characters, accents, CJK, 100 characters, empty-looking names)
% goes through every figure. Each call writes its PNG without a warning
% flood; every name is drawn as given or visibly cut; and the text of
% every label and title comes out of gnuplot's own parser as the figure
% holds it, with gnuplot raising no error on the commands.
addpath(fullfile(sourceDir, 'toolbox'));
addpath(moduleDir);   % after: the built modules before their help files; they say which fusion kinds exist
addpath(fullfile(sourceDir, 'toolbox', 'private'));   % gnuplot_text, as save_figure calls it
T = harness();
work = tempname(binaryDir);
mkdir(work);
cleanup = onCleanup(@() remove_tree(work));

long = @(stem) [stem, repmat('x', 1, 100 - numel(stem))];
cases = {
  'quotes and backslashes', {'a"b', 'c''d', 'e\f', '\\', '"'}, {'x"y', 'z\'}, 'say "hi" \ there'
  'markup', {'<&>', 'x_y^z', '{w}', '@home', '~%d%s'}, {'_1', '^2 {b}'}, 'a_b^c {d} @e &f %s \n'
  'accents and CJK', {'gène', 'Ω', '基因甲', '遺伝子', '유전자'}, {'第一', 'étape'}, '標題 タイトル é'
  '100 characters', {long('ENSG00000141511'), long('b'), long('c'), long('d"'), long('e\')}, ...
                    {long('layer one '), long('layer two ')}, long(repmat('a long title ', 1, 4))
  'empty-looking', {'', ' ', '   ', char(9), sprintf('line\nbreak')}, {'', ' '}, ' '
};
p = 5;
A = 2 * eye(p);
A([2, 6]) = -0.5;
B = A;
B([sub2ind([p p], 4, 3), sub2ind([p p], 3, 4)]) = -0.7;
B([sub2ind([p p], 5, 1), sub2ind([p p], 1, 5)]) = -0.6;
path = struct('lambda1', [1, 0.5, 0.2], 'lambda2', [0, 0.1], 'aic', [3 4; 2 3; 1 2], ...
              'bic', [4 5; 3 4; 2 3], 'criterion', 'aic', 'index', [3, 1]);
figures = {
  'plot_fused_graphs', @(fit, title, file) plot_fused_graphs(fit, 'Title', title, 'File', file)
  'plot_fused_network', @(fit, title, file) plot_fused_network(fit, 'Title', title, 'File', file)
  'plot_fused_path', @(fit, title, file) plot_fused_path(path, 'Title', title, 'File', file)
};
for c = 1:size(cases, 1)
  [what, names, layerNames, title] = cases{c, :};
  fit = struct('Theta', cat(3, A, B), 'variableNames', {names}, 'layerNames', {layerNames});
  for g = 1:size(figures, 1)
    [fn, draw] = figures{g, :};
    label = sprintf('%s, %s', fn, what);
    png = fullfile(work, sprintf('%s_%d.png', fn, c));
    lastwarn('');
    try
      said = evalc('h = draw(fit, title, png);');
    catch err
      T.ok(false, sprintf('%s: draws (%s)', label, err.message));
      continue;
    end
    [~, id] = lastwarn();
    warned = numel(regexp(said, '(^|\n)warning: (?!called from)'));
    % One warning at most, and only the one that names a missing font.
    T.ok(warned == 0 || (warned == 1 && strcmp(id, [fn ':missingGlyphs'])), ...
         sprintf('%s: %d warning(s) printed', label, warned));
    T.ok(is_png(png), [label ': a PNG written']);
    if ~strcmp(fn, 'plot_fused_path')
      check_names(T, h, names, label);
    end
    check_gnuplot(T, h, work, label);
    close(h);
  end
end
missing_font(T, moduleDir, sourceDir, work);
T.finish();
end

function missing_font(T, moduleDir, sourceDir, work)
% Where no font has CJK glyphs (fontconfig told of the sans font's folder
% alone), a CJK name costs one warning, and the figure writes its
% characters as <U+XXXX>: the renderer would warn per character drawn.
[status, file] = system('fc-match -f "%{file}" sans');
conf = fullfile(work, 'fonts.conf');
fid = fopen(conf, 'w');
fprintf(fid, ['<?xml version="1.0"?>\n<fontconfig>\n  <dir>%s</dir>\n' ...
              '  <cachedir>%s</cachedir>\n</fontconfig>\n'], fileparts(strtrim(file)), ...
        fullfile(work, 'font-cache'));
fclose(fid);
script = fullfile(work, 'nofont.m');
fid = fopen(script, 'w');
fprintf(fid, ['addpath(''%s'');\naddpath(''%s'');\nlastwarn('''');\n' ...
              'h = plot_fused_graphs(eye(2), ''Names'', {''ab'', ''基因''}, ''File'', ''%s'');\n' ...
              '[~, id] = lastwarn();\nnames = get(findobj(h, ''Tag'', ''name''), ''String'');\n' ...
              'printf(''id=%%s\\nshown=%%s\\n'', id, strjoin(unique(names), ''|''));\n'], ...
        fullfile(sourceDir, 'toolbox'), moduleDir, fullfile(work, 'nofont.png'));
fclose(fid);
[~, out] = system(sprintf('FONTCONFIG_FILE=%s octave-cli --no-gui %s 2>&1', conf, script));
T.ok(status == 0 && numel(regexp(out, '(^|\n)warning: (?!called from)')) == 1 && ...
     ~isempty(strfind(out, 'id=plot_fused_graphs:missingGlyphs')), ...
     'no CJK font: one warning, plot_fused_graphs:missingGlyphs');
T.ok(~isempty(strfind(out, 'shown=<U+57FA><U+56E0>|ab')), 'no CJK font: the name drawn as <U+57FA><U+56E0>');
T.ok(is_png(fullfile(work, 'nofont.png')), 'no CJK font: the PNG written');
end

function check_names(T, h, names, label)
% Every name drawn is the name (its control characters written out), or a
% head of it that ends with an ellipsis; a short one whole.
mark = char([226, 128, 166]);
texts = findobj(h, 'Type', 'text', 'Tag', 'name');
ok = ~isempty(texts);
for t = texts(:).'
  shown = get(t, 'String');
  matches = false;
  for n = 1:numel(names)
    want = visible(names{n});
    whole = strcmp(shown, want);
    cut = numel(want) > 12 && numel(shown) > 3 && strcmp(shown(end - 2:end), mark) && ...
          strncmp(want, shown, numel(shown) - 3) && numel(shown) - 3 < numel(want);
    matches = matches || whole || cut;
  end
  ok = ok && matches;
end
T.ok(ok, [label ': every name drawn as given or cut with an ellipsis']);
end

function s = visible(s)
s = strrep(strrep(s, char(10), '\n'), char(9), '\t');
end

function check_gnuplot(T, h, work, label)
% The commands Octave writes for gnuplot, with the figure's text escaped as
% save_figure escapes it; gnuplot reads each label and title back.
cmds = fullfile(work, 'commands.gp');
restore = gnuplot_text(h);
evalc('print(h, fullfile(work, ''debug.png''), ''-dpngcairo'', [''-debug='' cmds]);');
restore();
held = {};
for t = findall(h, 'Type', 'text').'
  s = get(t, 'String');
  held = [held, cellstr(s)(:).']; %#ok<AGROW>
end
held = sort(held(~cellfun(@(s) isempty(strtrim(s)), held)));
% The commands hold the images' pixels as binary data: read only the
% lines that set text.
bytes = fileread(cmds);
breaks = [0, find(bytes == 10), numel(bytes) + 1];
quoted = {};
for i = 1:numel(breaks) - 1
  line = bytes(breaks(i) + 1:breaks(i + 1) - 1);
  if any(cellfun(@(s) strncmp(line, s, numel(s)), {'set label "', 'set title "', 'set xlabel "', 'set ylabel "'}))
    quoted = [quoted, regexp(line, '^set \w+ "((?:[^"\\]|\\.)*)"', 'tokens')]; %#ok<AGROW>
  end
end
probe = fullfile(work, 'probe.gp');
fid = fopen(probe, 'w');
for q = 1:numel(quoted)
  fprintf(fid, 'print "%s"\n', quoted{q}{1});
end
fclose(fid);
[~, out] = system(sprintf('gnuplot %s 2>&1', probe));
read = strsplit(out, "\n");
read = sort(read(~cellfun(@(s) isempty(strtrim(s)), read)));
T.ok(isequal(read, held), [label ': gnuplot reads every label and title as the figure holds it']);
if ~isequal(read, held)
  printf('      held: %s\n      read: %s\n', strjoin(setdiff(held, read), ' | '), ...
         strjoin(setdiff(read, held), ' | '));
end
[status, out] = system(sprintf('gnuplot %s 2>&1', cmds));
T.ok(status == 0 && isempty(strtrim(out)), [label ': gnuplot runs the commands without a word']);
end
