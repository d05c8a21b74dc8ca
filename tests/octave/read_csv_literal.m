function rows = read_csv_literal(file)
% READ_CSV_LITERAL  A CSV file read byte by byte by the rules of RFC 4180.
%
%   ROWS = READ_CSV_LITERAL(FILE) is a cell of rows, each a 1-by-n cell of
%   fields (byte strings). A field is quoted when it starts with a quote;
%   inside, "" is a quote and every other byte, commas and line breaks
%   included, is kept as it is. Records end at LF or CRLF outside quotes.
%   Written here, apart from the toolbox and from Python, as a second
%   reader; raises an error on a malformed file.
  fid = fopen(file, 'r');
  if fid < 0
    error('read_csv_literal:open', 'cannot open %s', file);
  end
  b = fread(fid, Inf, 'uint8=>char').';
  fclose(fid);
  rows = {};
  row = {};
  k = 1;
  n = numel(b);
  while k <= n
    field = '';
    if b(k) == '"'
      k = k + 1;
      while true
        if k > n
          error('read_csv_literal:open', 'a quoted field runs to the end of the file');
        end
        if b(k) == '"'
          if k < n && b(k + 1) == '"'
            field(end + 1) = '"'; %#ok<AGROW>
            k = k + 2;
            continue;
          end
          k = k + 1;
          break;
        end
        field(end + 1) = b(k); %#ok<AGROW>
        k = k + 1;
      end
    else
      while k <= n && b(k) ~= ',' && b(k) ~= sprintf('\n') && ...
            ~(b(k) == sprintf('\r') && k < n && b(k + 1) == sprintf('\n'))
        if b(k) == '"'
          error('read_csv_literal:quote', 'a quote inside an unquoted field at byte %d', k);
        end
        field(end + 1) = b(k); %#ok<AGROW>
        k = k + 1;
      end
    end
    row{end + 1} = field; %#ok<AGROW>
    if k > n
      rows{end + 1} = row; %#ok<AGROW>
      break;
    elseif b(k) == ','
      k = k + 1;
    elseif b(k) == sprintf('\r') && k < n && b(k + 1) == sprintf('\n')
      rows{end + 1} = row; %#ok<AGROW>
      row = {};
      k = k + 2;
    elseif b(k) == sprintf('\n')
      rows{end + 1} = row; %#ok<AGROW>
      row = {};
      k = k + 1;
    else
      error('read_csv_literal:quote', 'a closing quote not followed by a comma or line end at byte %d', k);
    end
  end
  rows = reshape(rows, [], 1);
end
