% CONNECTED_BLOCKS  Connected components of a symmetric indicator matrix.
%
%   BLOCKS = CONNECTED_BLOCKS(M)
%
%   M is p-by-p; variables i and j are joined when M(i,j) or M(j,i) is not
%   zero. BLOCKS is a cell array of sorted index vectors, one per connected
%   component, ordered by their smallest index. A variable joined to no
%   other is a block of its own.

function blocks = connected_blocks(M)
  p = size(M, 1);
  A = (M ~= 0) | (M.' ~= 0);
  label = zeros(p, 1);
  blocks = {};
  for start = 1:p
    if label(start) ~= 0
      continue;
    end
    id = numel(blocks) + 1;
    label(start) = id;
    queue = start;
    head = 1;
    while head <= numel(queue)
      next = find(A(:, queue(head)) & label == 0);
      label(next) = id;
      queue = [queue; next]; %#ok<AGROW>
      head = head + 1;
    end
    blocks{id} = sort(queue(:)).'; %#ok<AGROW>
  end
end
