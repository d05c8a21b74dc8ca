function title = read_title(bad, caller, title)
% READ_TITLE  A figure's 'Title' option as one line of char text.
%
%   TITLE = READ_TITLE(BAD, CALLER, TITLE) accepts a char row or a string
%   scalar and raises BAD (an error identifier) naming CALLER otherwise.
  if isstring(title) && isscalar(title)
    title = char(title);
  end
  if ~ischar(title) || size(title, 1) > 1
    error(bad, '%s: ''Title'' must be one line of text.', caller);
  end
end
