function file = read_file_name(bad, caller, file, example)
% READ_FILE_NAME  A figure's 'File' option: '' for none, or one line of text.
%
%   FILE = READ_FILE_NAME(BAD, CALLER, FILE, EXAMPLE) accepts a char row, a
%   string scalar or an empty value and raises BAD (an error identifier)
%   naming CALLER otherwise; EXAMPLE is a file name for the message.
  if isstring(file) && isscalar(file)
    file = char(file);
  end
  if isempty(file)
    file = '';
  elseif ~ischar(file) || size(file, 1) ~= 1
    error(bad, '%s: ''File'' must be a file name (text), e.g. ''%s''.', caller, example);
  end
end
