function [rows, message] = read_csv_python(file)
% READ_CSV_PYTHON  A CSV file as Python's csv module reads it (csv_read.py).
%
%   [ROWS, MESSAGE] = READ_CSV_PYTHON(FILE): ROWS is a cell of rows, each a
%   1-by-n cell of fields as byte strings (char); {} with MESSAGE when
%   python3 is missing or the file is not valid CSV.
  here = fileparts(mfilename('fullpath'));
  [status, out] = system(sprintf('python3 "%s" "%s" 2>&1', fullfile(here, 'csv_read.py'), file));
  rows = {};
  message = out;
  if status ~= 0
    return;
  end
  J = jsondecode(out);
  if ~iscell(J)          % every row of the same length decodes as a char matrix
    J = num2cell(J, 2);
  end
  rows = cell(numel(J), 1);
  for r = 1:numel(J)
    fields = J{r};
    if ischar(fields)
      fields = cellstr(fields);
    end
    rows{r} = cellfun(@(h) char(sscanf(h, '%2x').'), reshape(fields, 1, []), 'UniformOutput', false);
  end
end
