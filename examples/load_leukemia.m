% LOAD_LEUKEMIA  Read the exported leukemia expression data as ordered stage layers.
%
%   DATA = LOAD_LEUKEMIA(FOLDER)
%   DATA = LOAD_LEUKEMIA(FOLDER, P)
%   DATA = LOAD_LEUKEMIA(FOLDER, P, STAGES)
%
%   FOLDER holds what scripts/export_leukemia.R writes (make demo-leukemia
%   puts it in build/leukemia; the Octave package carries the script beside
%   this file): header.txt, the probes-by-patients matrix
%   expression.f64 (little-endian doubles, column-major), probes.txt (one
%   name per line) and patients.txt (one "id<TAB>stage" line per patient).
%   Every file is checked before anything is used.
%
%   The patients whose stage is one of STAGES (default {'B1', 'B2', 'B3',
%   'B4'}) are kept, one layer per stage in the order of STAGES, the patients
%   of a layer in the order of the file. Of the probes, the P most variable
%   (default 300; variance over all kept patients together, normalised by
%   n - 1) are selected, in order of decreasing variance; of probes with
%   equal variance, the one listed first comes first.
%
%   DATA has the fields
%     X           1-by-K cell, X{k} the n_k-by-P expression of stage k
%     stages      1-by-K cell of the stage names
%     nk          1-by-K patients per stage
%     patients    1-by-K cell, patients{k} the n_k-by-1 cell of patient ids
%     probes      1-by-P cell of the names of the selected probes
%     probeIndex  1-by-P their rows in the export
%     variance    1-by-P their variance
%     source      the source line of header.txt
%     allProbes, allPatients   the size of the export
%
%   Errors (identifiers):
%     load_leukemia:missingFile   FOLDER or one of its files is missing
%     load_leukemia:badHeader     header.txt is not a header of this export format
%     load_leukemia:corruptFile   a file's size, line count or content does not
%                                 match the header (truncated, not finite, ...)
%     load_leukemia:badArgument   P or STAGES not as described above
%     load_leukemia:emptyStage    a stage with fewer than two patients
%
%   See also LEUKEMIA_DEMO.

function data = load_leukemia(folder, p, stages)
  if nargin < 2 || isempty(p), p = 300; end
  if nargin < 3 || isempty(stages), stages = {'B1', 'B2', 'B3', 'B4'}; end
  if ~(ischar(folder) && size(folder, 1) == 1)
    error('load_leukemia:badArgument', 'FOLDER must be the name of the export folder (text).');
  end
  if ischar(stages), stages = {stages}; end
  if ~iscell(stages) || ~all(cellfun(@(s) ischar(s) && size(s, 1) == 1, stages)) || ...
     numel(unique(stages)) ~= numel(stages)
    error('load_leukemia:badArgument', ...
          'STAGES must be a cell array of distinct stage names, e.g. {''B1'', ''B2''}.');
  end
  stages = reshape(stages, 1, []);
  if exist(folder, 'dir') ~= 7
    error('load_leukemia:missingFile', ...
          ['The folder %s does not exist: export the data with scripts/export_leukemia.R (make ' ...
           'demo-leukemia), or from the installed package with Rscript %s %s (R and Bioconductor''s ' ...
           'ALL, Debian r-base-core and r-bioc-all).'], ...
          folder, fullfile(fileparts(mfilename('fullpath')), 'export_leukemia.R'), folder);
  end

  header = read_header(folder);
  nProbes = header.probes;
  nPatients = header.patients;
  if ~(isnumeric(p) && isreal(p) && isscalar(p) && p == round(p) && p >= 1 && p <= nProbes)
    error('load_leukemia:badArgument', 'P must be a whole number from 1 to %d (the probes exported).', ...
          nProbes);
  end

  probeNames = read_lines(folder, header.probe_names, nProbes, 'probe names');
  patientLines = read_lines(folder, header.patient_table, nPatients, 'patients');
  fields = regexp(patientLines, '^([^\t]+)\t([^\t]+)$', 'tokens', 'once');
  bad = find(cellfun(@isempty, fields), 1);
  if ~isempty(bad)
    error('load_leukemia:corruptFile', ...
          '%s line %d is not "id<TAB>stage": export the data again.', ...
          header.patient_table, bad);
  end
  ids = cellfun(@(t) t{1}, fields, 'UniformOutput', false);
  stageOf = cellfun(@(t) t{2}, fields, 'UniformOutput', false);

  values = read_values(folder, header.values, nProbes, nPatients);

  K = numel(stages);
  members = cell(1, K);
  for k = 1:K
    members{k} = find(strcmp(stageOf, stages{k}));
    if numel(members{k}) < 2
      error('load_leukemia:emptyStage', ...
            'Stage %s has %d patient(s) in the export; a layer needs at least 2. Stages there: %s.', ...
            stages{k}, numel(members{k}), strjoin(unique(stageOf).', ', '));
    end
  end
  kept = vertcat(members{:});
  v = var(values(:, kept), 0, 2).';
  % Ascending sort of -v is stable: equal variances keep the file's order.
  [~, order] = sort(-v);
  chosen = order(1:p);

  data = struct();
  data.X = cellfun(@(m) values(chosen, m).', members, 'UniformOutput', false);
  data.stages = stages;
  data.nk = cellfun(@numel, members);
  data.patients = cellfun(@(m) ids(m), members, 'UniformOutput', false);
  data.probes = reshape(probeNames(chosen), 1, p);
  data.probeIndex = chosen;
  data.variance = v(chosen);
  data.source = header.source;
  data.allProbes = nProbes;
  data.allPatients = nPatients;
end

function header = read_header(folder)
  file = fullfile(folder, 'header.txt');
  lines = read_lines(folder, 'header.txt', [], 'header');
  if isempty(lines) || ~strcmp(strtrim(lines{1}), 'format fusedlayers-expression 1')
    error('load_leukemia:badHeader', ...
          '%s does not start with "format fusedlayers-expression 1": export the data again.', file);
  end
  header = struct('source', '');
  for i = 2:numel(lines)
    parts = regexp(lines{i}, '^([A-Za-z]\w*) (.*)$', 'tokens', 'once');
    if isempty(parts)
      if isempty(strtrim(lines{i})), continue; end
      error('load_leukemia:badHeader', '%s line %d is not "key value": export the data again.', ...
            file, i);
    end
    header.(parts{1}) = strtrim(parts{2});
  end
  for key = {'probes', 'patients', 'values', 'probe_names', 'patient_table'}
    if ~isfield(header, key{1})
      error('load_leukemia:badHeader', '%s has no "%s" line: export the data again.', file, key{1});
    end
  end
  for key = {'probes', 'patients'}
    n = str2double(header.(key{1}));
    if ~(isfinite(n) && n >= 1 && n == round(n) && ~isempty(regexp(header.(key{1}), '^\d+$', 'once')))
      error('load_leukemia:badHeader', '%s: "%s %s" is not a positive count.', file, key{1}, ...
            header.(key{1}));
    end
    header.(key{1}) = n;
  end
  parts = strsplit(header.values, ' ');
  if numel(parts) ~= 3 || ~strcmp(parts{2}, 'float64-le') || ~strcmp(parts{3}, 'probes-by-patients')
    error('load_leukemia:badHeader', ...
          '%s: "values %s" is not "values FILE float64-le probes-by-patients".', file, header.values);
  end
  header.values = parts{1};
  for key = {'values', 'probe_names', 'patient_table'}
    name = header.(key{1});
    if any(name == '/') || any(name == '\') || strcmp(name, '..')
      error('load_leukemia:badHeader', '%s: "%s %s" must name a file in the same folder.', file, ...
            key{1}, name);
    end
  end
end

function lines = read_lines(folder, name, expected, what)
  % The lines of a text file (a final line break is optional); EXPECTED, if
  % not empty, is the number of lines the header announces.
  file = fullfile(folder, name);
  if exist(file, 'file') ~= 2
    error('load_leukemia:missingFile', ...
          'The %s file %s is missing: export the data again with scripts/export_leukemia.R.', ...
          what, file);
  end
  text = fileread(file);
  text = strrep(text, sprintf('\r\n'), sprintf('\n'));
  if ~isempty(text) && text(end) == sprintf('\n')
    text = text(1:end - 1);
  end
  if isempty(text)
    lines = {};
  else
    lines = strsplit(text, sprintf('\n'), 'CollapseDelimiters', false).';
  end
  if ~isempty(expected)
    if numel(lines) ~= expected
      error('load_leukemia:corruptFile', ...
            '%s has %d lines, the header announces %d: export the data again.', file, ...
            numel(lines), expected);
    end
    empty = find(cellfun(@isempty, lines), 1);
    if ~isempty(empty)
      error('load_leukemia:corruptFile', '%s line %d is empty: export the data again.', file, empty);
    end
  end
end

function values = read_values(folder, name, rows, cols)
  file = fullfile(folder, name);
  info = dir(file);
  if exist(file, 'file') ~= 2 || isempty(info)
    error('load_leukemia:missingFile', ...
          'The expression file %s is missing: export the data again with scripts/export_leukemia.R.', ...
          file);
  end
  if info.bytes ~= 8 * rows * cols
    error('load_leukemia:corruptFile', ...
          '%s holds %d bytes; %d probes x %d patients of 8 bytes make %d: export the data again.', ...
          file, info.bytes, rows, cols, 8 * rows * cols);
  end
  fid = fopen(file, 'r', 'ieee-le');
  if fid < 0
    error('load_leukemia:missingFile', 'Cannot open %s for reading.', file);
  end
  [values, count] = fread(fid, [rows, cols], 'double=>double');
  fclose(fid);
  if count ~= rows * cols
    error('load_leukemia:corruptFile', 'Read %d of the %d values of %s: export the data again.', ...
          count, rows * cols, file);
  end
  [r, c] = find(~isfinite(values), 1);
  if ~isempty(r)
    error('load_leukemia:corruptFile', ...
          '%s: the value of probe %d, patient %d is %g; the export holds finite numbers only.', ...
          file, r, c, values(r, c));
  end
end
