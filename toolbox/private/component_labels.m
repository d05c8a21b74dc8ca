function [labels, blocks] = component_labels(M)
% COMPONENT_LABELS  Connected components of a symmetric indicator matrix.
%
%   [LABELS, BLOCKS] = COMPONENT_LABELS(M): variables i and j are joined
%   when M(i,j) is not zero. LABELS(i) is the component of variable i,
%   numbered 1, 2, ... in the order of their smallest variable; BLOCKS{b}
%   lists the variables of component b in increasing order.

  p = size(M, 1);
  A = M ~= 0;
  labels = zeros(1, p);
  blocks = {};
  for start = 1:p
    if labels(start) ~= 0
      continue;
    end
    b = numel(blocks) + 1;
    labels(start) = b;
    members = start;
    frontier = start;
    while ~isempty(frontier)
      next = find(any(A(:, frontier), 2) & labels.' == 0);
      labels(next) = b;
      members = [members; next]; %#ok<AGROW>
      frontier = next;
    end
    blocks{b} = sort(members).'; %#ok<AGROW>
  end
end
