function test_doc_excerpts(moduleDir, sourceDir, binaryDir)
% The excerpts of program output in README.md and docs/*.md are what the
% programs print: the README's example runs as pasted and the synthetic
% demo runs as make demo runs it (serially, without figures: the lines are
% the same), and each of their excerpts equals the lines it names, timings
% masked (DOC_EXCERPTS). The leukemia demo needs R's export and is left to
% make excerpts. A changed line, or a segment the output lacks, is caught.
T = harness();
[E, examples] = doc_excerpts('find', sourceDir);
programs = unique({E.program});
T.ok(isfield(examples, 'quickstart') && any(strcmp(programs, 'quickstart')) && ...
     any(strcmp(programs, 'joint_estimation_demo')), ...
     'the README''s example and the synthetic demo have excerpts');

work = tempname(binaryDir);
mkdir(work);
outputs = struct();
for program = programs
  if strcmp(program{1}, 'leukemia_demo')
    continue;
  end
  try
    outputs.(program{1}) = doc_excerpts('run', program{1}, examples, moduleDir, sourceDir, work, 1);
    T.ok(true, [program{1} ' runs']);
  catch err
    T.ok(false, sprintf('%s runs: %s (%s)', program{1}, err.message, err.identifier));
  end
end
T.ok(exist(fullfile(work, 'quickstart', 'network.png'), 'file') == 2 && ...
     exist(fullfile(work, 'quickstart', 'edges.csv'), 'file') == 2, ...
     'the example writes its figure and edge list into the folder it runs in');

skipped = 0;
for x = E
  where = sprintf('%s:%d (%s)', strrep(x.file, [sourceDir filesep], ''), x.line, x.program);
  if ~isfield(outputs, x.program)
    skipped = skipped + 1;
    continue;
  end
  try
    expected = doc_excerpts('select', outputs.(x.program), x.segments);
  catch err
    T.ok(false, sprintf('%s: %s', where, err.message));
    continue;
  end
  T.ok(same_lines(x.lines, expected), sprintf('%s matches the output%s', where, first_difference(x.lines, expected)));
end
if skipped > 0
  printf('%d leukemia_demo excerpt(s) not checked: they need make demo-leukemia''s data (make excerpts writes them)\n', ...
         skipped);
end

% The comparison itself: a timing may differ, a changed figure may not, and
% a segment the output lacks is an error.
out = {'Choosing ...', '  72 grid fits in 5.1 s', '  chosen: lambda1 = 1.4866', ...
       '  objectives differ by 1.1e-14 relative.', 'Screening saved 0.0058 s of 0.022 s: 1.4 times faster.', ...
       'Summary: with screening 0.0159 s instead of 0.0217 s (1.4x faster), precision 89.0%', 'end'};
segments = struct('text', {'72 grid', 'Screening', 'Summary:'}, 'count', {2, 1, 1});
block = doc_excerpts('select', out, segments);
T.ok(isequal(block, [out(2:3), {'...'}, out(5:6)]), 'segments in order, "..." where lines are left out');
timed = strrep(strrep(strrep(block, '5.1 s', '11.7 s'), '0.0159 s instead of 0.0217 s (1.4x', ...
                      '0.0133 s instead of 0.0101 s (1.3x'), 'saved 0.0058 s of 0.022 s: 1.4 times faster', ...
               'took 0.01 s more (0.03 s against 0.02 s for the whole problem): its blocks are too small');
T.ok(same_lines(timed, block), 'timings and the speed of screening are masked');
T.ok(~same_lines(strrep(block, '1.4866', '1.4867'), block), 'a changed value is a difference');
T.ok(~same_lines(strrep(block, '89.0%', '89.1%'), block), 'a changed value beside a timing is a difference');
T.ok(~same_lines(block(1:end - 1), block), 'a missing line is a difference');
T.error('doc_excerpts:noSegment', @() doc_excerpts('select', out, struct('text', 'Support', 'count', 1)), ...
        'a segment the output lacks');
T.error('doc_excerpts:noSegment', @() doc_excerpts('select', out, struct('text', 'Summary:', 'count', 3)), ...
        'a segment beyond the end of the output');
remove_tree(work);
T.finish();
end

function tf = same_lines(a, b)
tf = isequal(doc_excerpts('mask', a), doc_excerpts('mask', b));
end

function d = first_difference(a, b)
% The first line that differs, for the failure message.
[a, b] = deal(doc_excerpts('mask', a), doc_excerpts('mask', b));
i = find(~cellfun(@isequal, [a, repmat({''}, 1, numel(b) - numel(a))], ...
                  [b, repmat({''}, 1, numel(a) - numel(b))]), 1);
if isempty(i)
  d = '';
else
  d = sprintf(' (first difference, line %d:\n        docs:   %s\n        output: %s)', i, ...
              line_or_end(a, i), line_or_end(b, i));
end
end

function s = line_or_end(lines, i)
s = '<no line>';
if i <= numel(lines)
  s = lines{i};
end
end
